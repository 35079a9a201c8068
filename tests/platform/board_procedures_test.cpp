// The board's exit and reboot procedures where the run ends, and board code that goes
// wrong ending the run with a message instead of a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console/fatal_error.h"
#include "console/finish.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"
#include "platform/platform_file.h"
#include "platform_test_support.h"
#include "run/command_line.h"
#include "run/run_sequence.h"

namespace kerfly {
namespace {

using testing::disk_config;
using testing::posted_codes;
using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_module;
using tools::ModuleBuilder;
using How = sim::RunEnd::How;

// mov al, code / out 0x80, al / retf
std::vector<std::uint8_t> post(std::uint8_t code) {
    return {0xB0, code, 0xE6, 0x80, 0xCB};
}
// mov al, 6 / mov dx, 0xCF9 / out dx, al / hlt: a full reset through the chipset.
const std::vector<std::uint8_t> CHIPSET_RESET = {0xB0, 0x06, 0xBA, 0xF9, 0x0C, 0xEE, 0xF4};

struct Installed {
    Installed(const ModuleBuilder& module, std::vector<std::string> args = {})
        : t(config(module, std::move(args))) {}
    sim::MachineConfig config(const ModuleBuilder& module, std::vector<std::string> args) {
        write_module(disk, module);
        return disk_config(disk, std::move(args));
    }
    // Installs the module, enters flat mode, then hands over.
    sim::RunEnd run(const std::function<void(Program&)>& then) {
        return t.run([&then](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            enter_flat_mode(p);
            p.run.state |= RS_FLAT;
            then(p);
        });
    }
    bool posted(int code) const {
        const std::vector<int> codes = posted_codes(t.machine);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    TemporaryFolder disk;
    TestMachine t;
};

TEST(FinishWithBoardCode, calls_exit_then_reboots_through_the_board_not_the_keyboard_controller) {
    ModuleBuilder m;
    m.procedure(Procedure::exit, post(0x61));
    m.procedure(Procedure::reboot, CHIPSET_RESET);
    Installed board(m, {"/MFG"});
    board.t.machine.log_ports(true);
    const sim::RunEnd end = board.run([](Program& p) { finish_run(p); });
    EXPECT_EQ(end.how, How::reset) << end.message;
    const std::vector<int> codes = posted_codes(board.t.machine);
    const auto exit_at = std::find(codes.begin(), codes.end(), 0x61);
    const auto box_at = std::find(codes.begin(), codes.end(), 0x1E);
    EXPECT_LT(exit_at, box_at);
    EXPECT_EQ(read_cmos(board.t.machine, 0x0F), 0x01);
    for (const sim::PortAccess& a : board.t.machine.port_log()) {
        EXPECT_FALSE(a.write && a.port == 0x64 && a.value == 0xFE) << "keyboard controller reset";
    }
}

TEST(FatalWithBoardCode, calls_exit_on_the_way_to_dos_only_once_the_board_was_initialized) {
    for (const bool initialized : {false, true}) {
        SCOPED_TRACE(initialized ? "after platform_init" : "before platform_init");
        ModuleBuilder m;
        m.procedure(Procedure::exit, post(0x61));
        Installed board(m, {"/EXIT"});
        const sim::RunEnd end = board.run([initialized](Program& p) {
            if (initialized) p.run.state |= RS_PLATFORM_INIT;
            fatal_error(p, -28);
        });
        EXPECT_EQ(end.how, How::exit) << end.message;
        EXPECT_EQ(board.posted(0x61), initialized);
    }
}

TEST(BoardCodeGoneWrong, ends_the_run_naming_the_procedure_instead_of_hanging) {
    const struct {
        const char* name;
        Procedure procedure;
        std::vector<std::uint8_t> code;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {"a loop for ever", Procedure::options, {0xEB, 0xFE}, {"/PF=X"}, "platform_options"},
        {"garbage", Procedure::options, {0x0F, 0xFF, 0xFF}, {"/PF=X"}, "platform_options"},
        {"a near return to nowhere",
         Procedure::check_system,
         {0xC2, 0x00, 0x00},
         {},
         "platform_check_system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder m;
        m.procedure(c.procedure, c.code);
        TemporaryFolder disk;
        write_module(disk, m);
        testing::write_file_bytes(disk / "BIOS.ROM", std::string(0x40000, '\xFF'));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("BIOS.ROM");
        sim::MachineConfig config = disk_config(disk, arguments);
        config.board_instructions = 100'000;
        TestMachine t(config);
        const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
        EXPECT_EQ(end.how, How::fault);
        EXPECT_NE(end.message.find(c.says), std::string::npos) << end.message;
    }
}

// Past its 8 KB the module's segment holds the program's own data.
TEST(BoardCodeGoneWrong, code_that_leaves_the_module_ends_the_run_naming_the_procedure) {
    const struct {
        const char* name;
        ModuleBuilder module;
        Procedure procedure;
        const char* says;
    } cases[] = {
        {"a 0.10 jump slot",
         ModuleBuilder("0.10").u8(260, 0xE9).u16(261, 0x3000 - 263),  // jmp 3000h
         Procedure::init,
         "board code platform_init (called at 2050:0104) stopped at 2050:0104: a jump to "
         "2050:3000 leaves the board code at 2050:0000-1FFF"},
        {"a 2.00 procedure",
         ModuleBuilder().procedure(Procedure::before_block,
                                   {
                                       0xB8, 0x00, 0x24,  // mov ax, 2400h
                                       0xFF, 0xE0,        // jmp ax
                                   }),
         Procedure::before_block,
         "board code platform_before_block (called at 2050:0201) stopped at 2050:0204: a jump to "
         "2050:2400 leaves the board code at 2050:0000-1FFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed board(c.module);
        const sim::RunEnd end = board.run([&c](Program& p) {
            call_procedure(p, c.procedure, {0, 0});
        });
        EXPECT_EQ(end.how, How::fault);
        EXPECT_EQ(end.message, c.says);
    }
}

TEST(BoardCalls, the_program_s_segment_registers_come_back_from_the_block_procedures) {
    const std::vector<std::uint8_t> loads_segments = {
        0xB8, 0x34, 0x12,  // mov ax, 1234h
        0x8E, 0xD8,        // mov ds, ax
        0x8E, 0xC0,        // mov es, ax
        0x8E, 0xE0,        // mov fs, ax
        0x8E, 0xE8,        // mov gs, ax
        0x31, 0xC0,        // xor ax, ax
        0xCB,              // retf
    };
    constexpr std::array<SegmentRegister, 4> segments = {SegmentRegister::ds, SegmentRegister::es,
                                                         SegmentRegister::fs, SegmentRegister::gs};
    for (const Procedure which : {Procedure::before_block, Procedure::after_block}) {
        SCOPED_TRACE(procedure_name(which));
        ModuleBuilder m;
        m.procedure(which, loads_segments);
        Installed board(m);
        std::array<std::uint16_t, 4> before{}, after{};
        const sim::RunEnd end = board.run([&](Program& p) {
            for (std::size_t i = 0; i < segments.size(); ++i) before[i] = p.hw.segment(segments[i]);
            call_procedure(p, which, {0, 0});
            for (std::size_t i = 0; i < segments.size(); ++i) after[i] = p.hw.segment(segments[i]);
        });
        ASSERT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(after, before);
        EXPECT_NE(before[0], 0x1234);
        EXPECT_TRUE(board.t.machine.flat());
    }
}

}  // namespace
}  // namespace kerfly
