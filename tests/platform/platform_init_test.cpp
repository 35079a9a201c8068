// Platform initialization and the flash-ID read, with the board's own code running on
// the simulated machine and the parts answering their read-ID sequences.
#include "platform/platform_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/environment.h"
#include "flash/flash_id.h"
#include "ground/pc_ports.h"
#include "machine/memory.h"
#include "platform/platform_file.h"
#include "platform_test_support.h"
#include "run/command_line.h"
#include "sim/board/chipset.h"
#include "sim/board/pic.h"

namespace kerfly {
namespace {

using testing::disk_config;
using testing::posted_codes;
using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_module;
using tools::ModuleBuilder;
using tools::return_ax;
using How = sim::RunEnd::How;

// in al, 0xE8 / or al, 1 / out 0xE8, al / retf: the chipset opens flash writes.
const std::vector<std::uint8_t> OPEN_FLASH_WRITES = {0xE4, 0xE8, 0x0C, 0x01, 0xE6, 0xE8, 0xCB};
// mov al, 0x5A / out 0x80, al / retf: shows on port 0x80 when it ran.
const std::vector<std::uint8_t> POST_5A = {0xB0, 0x5A, 0xE6, 0x80, 0xCB};

// A machine with one part at the top of 4 GB, its module on drive C:, the run taken up
// to the point where the board is initialized and the part identified.
struct Board {
    Board(const ModuleBuilder& module, const std::string& part, std::vector<std::string> args = {})
        : t(config(module, part, std::move(args))) {}

    sim::MachineConfig config(const ModuleBuilder& module, const std::string& part,
                              std::vector<std::string> args) {
        write_module(disk, module);
        sim::MachineConfig c = disk_config(disk, std::move(args));
        c.flash.clear();
        if (!part.empty()) {
            sim::FlashConfig flash;
            flash.part = part;
            c.flash.push_back(flash);
        }
        return c;
    }

    sim::RunEnd run(void (*after)(Program&)) {
        return t.run([after](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            enter_flat_mode(p);
            p.run.state |= RS_FLAT;
            after(p);
        });
    }

    TemporaryFolder disk;
    TestMachine t;
};

ModuleBuilder module_for(std::uint32_t part_base) {
    ModuleBuilder m;
    m.procedure(Procedure::init, OPEN_FLASH_WRITES);
    m.id_addresses(part_base, part_base + 1);
    return m;
}

TEST(PlatformInitialize, masks_everything_calls_the_board_and_turns_nmi_off) {
    ModuleBuilder m;
    m.procedure(Procedure::init, POST_5A);
    // /P: checkpoints then only write port 0x80; the time line's clock reads would turn
    // NMI back on.
    Board board(m, "", {"/P"});
    const sim::RunEnd end = board.run(platform_initialize);
    ASSERT_EQ(end.how, How::returned) << end.message;
    const Program& p = board.t.program;
    EXPECT_EQ(board.t.machine.pic().master_mask(), 0xFF);
    EXPECT_EQ(board.t.machine.pic().slave_mask(), 0xFF);
    EXPECT_FALSE(board.t.machine.nmi_enabled());
    EXPECT_FALSE(board.t.machine.interrupts_enabled());
    EXPECT_TRUE(p.run.state & RS_IRQ_MASKED);
    EXPECT_TRUE(p.run.state & RS_PLATFORM_INIT);
    const std::vector<int> codes = posted_codes(board.t.machine);
    const std::vector<int> tail(codes.end() - 3, codes.end());
    EXPECT_EQ(tail, (std::vector<int>{0x0D, 0x5A, 0x0E}));
}

TEST(PlatformInitialize, leaves_the_serial_lines_open_under_remote) {
    ModuleBuilder m;
    Board board(m, "", {"/remote", "/P"});
    const sim::RunEnd end = board.run(platform_initialize);
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(board.t.machine.pic().master_mask(), 0xE7);
    EXPECT_EQ(board.t.machine.pic().slave_mask(), 0xFF);
    EXPECT_TRUE(board.t.machine.interrupts_enabled());
    EXPECT_TRUE(board.t.machine.nmi_enabled());
}

struct IdCase {
    const char* name;
    std::string part;
    std::vector<std::string> arguments;
    int maker;
    int device;
};

TEST(ReadFlashId, finds_each_part_by_its_own_read_id_sequence) {
    const std::vector<IdCase> cases = {
        {"AMD 29F002T", "AMD 29F002T", {}, 0x01, 0xB0},
        {"Atmel page write", "ATMEL 29C020", {}, 0x1F, 0xDA},
        {"SST 39SF040", "SST 39SF040", {}, 0xBF, 0xB7},
        {"Intel boot block", "Intel 28F001 BX-T", {}, 0x89, 0x94},
        {"Winbond", "Winbond W29C020", {}, 0xDA, 0x45},
        {"Atmel 49F002", "ATMEL 49F002 chip", {}, 0x1F, 0x08},
        {"Atmel 49F002 with /SE", "ATMEL 49F002 chip", {"/SE"}, 0x1F, 0x99},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every part here is 128 or 256 KB; the read-ID cycles go to its base.
        const std::uint32_t size = c.part.find("28F001") != std::string::npos ? 0x20000 : 0x40000;
        const std::uint32_t base =
            c.part.find("39SF040") != std::string::npos ? 0xFFF80000 : 0u - size;
        Board board(module_for(base), c.part, c.arguments);
        const sim::RunEnd end = board.run([](Program& p) {
            platform_initialize(p);
            read_flash_id(p);
        });
        ASSERT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(board.t.program.flash.maker_id, c.maker);
        EXPECT_EQ(board.t.program.flash.part_id, c.device);
    }
}

TEST(ReadFlashId, fails_when_the_board_never_opened_flash_writes) {
    // platform_init does nothing: the command cycles never reach the part.
    ModuleBuilder m;
    m.id_addresses(0xFFFC0000, 0xFFFC0000);
    Board board(m, "AMD 29F002T");
    const sim::RunEnd end = board.run([](Program& p) {
        platform_initialize(p);
        read_flash_id(p);
    });
    EXPECT_EQ(end.how, How::reset) << end.message;
    EXPECT_EQ(board.t.program.run.fatal_error_number, -28);
}

TEST(ReadFlashId, takes_the_boards_answer_or_the_defaults) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> read_id;  // empty: no platform_read_id
        std::vector<std::string> arguments;
        int error;  // 0: none
        int maker;
        int device;
    };
    const std::vector<Case> cases = {
        {"maker 1, part 0 is an answer", return_ax(0x0001), {}, 0, 0x01, 0x00},
        {"0 is a failure", return_ax(0x0000), {}, -29, 0, 0},
        {"/SE leaves the board's answer alone", return_ax(0x081F), {"/SE"}, 0, 0x1F, 0x08},
        {"/A reads nothing, not even the board", return_ax(0x0000), {"/A"}, 0, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder m;
        if (!c.read_id.empty()) m.procedure(Procedure::read_id, c.read_id);
        Board board(m, "", c.arguments);
        const sim::RunEnd end = board.run(read_flash_id);
        if (c.error != 0) {
            EXPECT_EQ(end.how, How::reset) << end.message;
            EXPECT_EQ(board.t.program.run.fatal_error_number, c.error);
            continue;
        }
        ASSERT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(board.t.program.flash.maker_id, c.maker);
        EXPECT_EQ(board.t.program.flash.part_id, c.device);
    }
}

TEST(ReadIdByTable, returns_zero_at_once_for_an_empty_table) {
    ModuleBuilder m;
    Board board(m, "AMD 29F002T");
    std::uint16_t found = 1;
    board.t.run([&found](Program& p) {
        p.flash.device_table[0].maker_id = 0;
        found = read_id_by_table(p, 0xFFFC0000, 0xFFFC0000);
    });
    EXPECT_EQ(found, 0);
}

TEST(ReferenceBoard, its_module_opens_flash_writes_in_platform_init_and_not_before) {
    // The built-in machine as it is: its part, and its module and image on drive C:.
    TemporaryFolder disk;
    sim::MachineConfig config;
    config.disk_dir = disk.path();
    TestMachine t(config);
    constexpr LinearAddress PART = 0xFFFC0000;
    std::uint16_t before = 1;
    std::uint16_t after = 0;
    const sim::RunEnd end = t.run([&](Program& p) {
        parse_command_line(p);
        load_platform_module(p);
        prepare_platform_module(p);
        check_environment(p);
        check_platform_system(p);
        before = read_id_by_table(p, PART, PART + 1);
        platform_initialize(p);
        after = read_id_by_table(p, PART, PART + 1);
        read_flash_id(p);
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(before, 0);  // the command cycles never reached the part
    EXPECT_EQ(after, 0xB001);
    EXPECT_EQ(t.program.flash.maker_id, 0x01);
    EXPECT_EQ(t.program.flash.part_id, 0xB0);
    EXPECT_EQ(t.machine.chipset().flash_control() & sim::Chipset::FLASH_WRITE_ENABLE,
              sim::Chipset::FLASH_WRITE_ENABLE);
}

}  // namespace
}  // namespace kerfly
