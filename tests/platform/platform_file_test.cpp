// Loading and preparing the platform module: every refusal, and what a module that
// passes leaves behind (options, label, procedures, device rows, image name).
#include "platform/platform_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../flash/bus_log.h"
#include "ground/flash_device.h"
#include "ground/platform_module.h"
#include "machine/procedures.h"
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
using tools::return_ax;
using How = sim::RunEnd::How;

constexpr std::uint32_t TOP = 0xFFFC0000;

BlockDescriptor block(std::uint16_t attributes, std::uint32_t image_offset = 0x1000) {
    return {.size = 0x1000,
            .image_offset = image_offset,
            .flash_address = TOP + image_offset,
            .attributes = attributes};
}

FlashDevice device(std::uint8_t maker, std::uint8_t part, std::uint16_t algorithm = 0,
                   const char* name = "BOARD PART") {
    FlashDevice d{.maker_id = maker, .part_id = part, .algorithm = algorithm, .size_kb = 256};
    d.name.fill(' ');
    for (std::size_t i = 0; name[i] != '\0'; ++i) d.name[i] = name[i];
    return d;
}

struct RefusalCase {
    const char* name;
    ModuleBuilder module;
    int error;
    bool screen_up;  // the late status screen came up before the refusal
    std::vector<std::string> arguments = {};
};

ModuleBuilder with_init(ModuleBuilder m, std::uint32_t entry) {
    m.u32(module_field::PROCEDURE_OFFSETS, entry);
    return m;
}

ModuleBuilder six_new_devices() {
    std::vector<FlashDevice> rows;
    for (std::uint8_t i = 0; i < 6; ++i)
        rows.push_back(device(0x7E, static_cast<std::uint8_t>(0x10 + i)));
    return ModuleBuilder().devices(rows);
}

TEST(PrepareModule, refuses_each_fault_with_its_number_code_and_exit) {
    const std::vector<RefusalCase> cases = {
        {"no ZQFC", ModuleBuilder().text(256, "ZQFX"), -10, false},
        {"no ZQFD", ModuleBuilder().text(64, "QZFD"), -10, false},
        {"version 2.01", ModuleBuilder("2.01"), -11, false},
        {"0.10 below A0000", ModuleBuilder("0.10").rom_address(0x9000, 0), -12, true},
        {"0.10 past 1 MB", ModuleBuilder("0.10").rom_size(0x21000), -12, true},
        {"0.10 no address", ModuleBuilder("0.10").u32(90, 0), -12, true},
        {"0.10 size wraps", ModuleBuilder("0.10").rom_size(0xFFFF0000), -12, true},
        {"0.10 size 0", ModuleBuilder("0.10").rom_size(0), -12, true},
        {"0.10 above 1 MB", ModuleBuilder("0.10").rom_address(0xFFFF, 0x0020), -12, true},
        {"2.00 no block table", ModuleBuilder().u32(102, 0), -13, true},
        {"2.00 no image buffer", ModuleBuilder().image_buffer(0), -13, true},
        {"2.00 table past the module", ModuleBuilder().u32(102, 0x2000), -13, true},
        {"2.00 table at 64 KB", ModuleBuilder().u32(102, 0x10000), -13, true},
        {"2.00 size not in 4 KB", ModuleBuilder().rom_size(0x40001), -13, true},
        {"2.00 buffer wraps", ModuleBuilder().image_buffer(0xFFFE0000), -13, true},
        {"six new device rows", six_new_devices(), -14, true},
        {"algorithm 25", ModuleBuilder().devices({device(0x7E, 0x01, 25)}), -15, true},
        {"SAVE with PROGRAM", ModuleBuilder().blocks({block(BLOCK_SAVE | BLOCK_PROGRAM)}), -16,
         true},
        {"RESTORE with ERASE",
         ModuleBuilder().blocks({block(BLOCK_SAVE), block(BLOCK_RESTORE | BLOCK_ERASE, 0x2000)}),
         -16, true},
        {"SAVE, SAVE",
         ModuleBuilder().blocks(
             {block(BLOCK_SAVE), block(BLOCK_SAVE, 0x2000), block(BLOCK_RESTORE, 0x3000)}),
         -17, true},
        {"RESTORE first", ModuleBuilder().blocks({block(BLOCK_RESTORE)}), -17, true},
        {"SAVE never restored", ModuleBuilder().blocks({block(BLOCK_SAVE)}), -17, true},
        {"RESTORE after a block at offset 0",
         ModuleBuilder().blocks(
             {block(BLOCK_PROGRAM), block(BLOCK_PROGRAM, 0), block(BLOCK_RESTORE)}),
         -17, true},
        {"0.10 slot 263 no jump", ModuleBuilder("0.10").u8(263, 0x90), -18, true},
        {"2.00 no platform_init", with_init(ModuleBuilder(), 0), -19, true},
        {"platform_init at 64 KB", with_init(ModuleBuilder(), 0x10000), -19, true},
        {"platform_init past the module", with_init(ModuleBuilder(), 0x2000), -19, true},
        {"platform_exit past the module", ModuleBuilder().u32(264, 0x1F000), -19, true},
        {"/PF refused",
         ModuleBuilder().procedure(Procedure::options, return_ax(1)),
         -20,
         true,
         {"/PF=NOPE"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder disk;
        write_module(disk, c.module);
        TestMachine t(disk_config(disk, c.arguments));
        const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
        EXPECT_EQ(end.how, How::exit) << end.message;
        EXPECT_EQ(end.code, 256 + c.error);
        // A switch on the command line brings the screen up early instead.
        std::vector<int> expected = {0x01, 0x00};
        if (!c.arguments.empty()) expected.push_back(0x02);
        expected.push_back(0x03);
        if (c.screen_up && c.arguments.empty()) expected.push_back(0x04);
        expected.push_back(256 + c.error);
        EXPECT_EQ(posted_codes(t.machine), expected);
    }
}

TEST(LoadModule, refuses_a_missing_or_empty_file) {
    TemporaryFolder disk;
    TestMachine missing(disk_config(disk));
    const sim::RunEnd no_file = missing.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(no_file.code, 256 - 7);
    EXPECT_EQ(posted_codes(missing.machine), (std::vector<int>{0x01, 0x00, 256 - 7}));

    testing::write_file_bytes(disk / "PLATFORM.BIN", "");
    TestMachine empty(disk_config(disk));
    const sim::RunEnd no_bytes = empty.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(no_bytes.code, 256 - 8);
    EXPECT_EQ(posted_codes(empty.machine), (std::vector<int>{0x01, 0x00, 256 - 8}));
}

// A DOS whose close reports an invalid handle, as a disk that went away would.
class CloseFails : public testing::BusLog {
  public:
    using BusLog::BusLog;
    void interrupt(std::uint8_t vector, Registers& r) override {
        if (vector == 0x21 && high_byte(r.ax) == 0x3E) {
            r.flags |= FLAG_CARRY;
            r.ax = 6;
            return;
        }
        BusLog::interrupt(vector, r);
    }
};

TEST(LoadModule, refuses_a_file_that_will_not_close) {
    TemporaryFolder disk;
    write_module(disk, ModuleBuilder());
    sim::Machine machine(disk_config(disk));
    CloseFails hardware(machine, 0xFFFFFFFF);
    Program p(hardware);
    const sim::RunEnd end = sim::run_program(machine, p, [](Program& q) { run_flash_update(q); });
    EXPECT_EQ(end.code, 256 - 9);
}

// Parses the command line, loads and prepares; the program is left for inspection.
struct Prepared {
    Prepared(const ModuleBuilder& module, std::vector<std::string> arguments = {})
        : t(config(module, std::move(arguments))) {
        end = t.run([](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
        });
    }
    sim::MachineConfig config(const ModuleBuilder& module, std::vector<std::string> arguments) {
        write_module(disk, module);
        return disk_config(disk, std::move(arguments));
    }
    std::uint8_t module_byte(std::uint32_t offset) {
        return t.machine.read8(t.program.platform.module_buffer + offset);
    }

    TemporaryFolder disk;
    TestMachine t;
    sim::RunEnd end;
};

TEST(LoadModule, reads_at_most_8192_bytes_and_leaves_the_rest_zero) {
    // 300 bytes: the block table offset points past the file's end, at zeros.
    Prepared small(ModuleBuilder().u8(299, 0xAB).file_size(300));
    ASSERT_EQ(small.end.how, How::returned) << small.end.message;
    EXPECT_EQ(small.module_byte(299), 0xAB);
    EXPECT_EQ(small.module_byte(300), 0x00);
    EXPECT_EQ(small.module_byte(8191), 0x00);
    EXPECT_EQ(small.t.program.platform.module_buffer % 16, 0u);

    Prepared large(ModuleBuilder().u8(8191, 0xCD).u8(8192, 0xEF).file_size(9000));
    ASSERT_EQ(large.end.how, How::returned) << large.end.message;
    EXPECT_EQ(large.module_byte(8191), 0xCD);
    // The byte after the buffer is the program's own, not the file's.
    EXPECT_NE(large.module_byte(8192), 0xEF);
}

TEST(PrepareModule, merges_options_unless_o_and_lets_compat_win) {
    constexpr RunOptions from_module = OPT_V | OPT_SO_COMPAT;
    Prepared merged(ModuleBuilder().options(from_module));
    ASSERT_EQ(merged.end.how, How::returned) << merged.end.message;
    EXPECT_EQ(merged.t.program.run.options & (OPT_V | OPT_SO_COMPAT | OPT_SO_NORMAL),
              OPT_V | OPT_SO_COMPAT);

    // /O keeps the options out but not the rest of the header.
    Prepared ignored(ModuleBuilder().options(from_module).description("REV B"), {"/O"});
    ASSERT_EQ(ignored.end.how, How::returned) << ignored.end.message;
    EXPECT_EQ(ignored.t.program.run.options & OPT_V, 0u);
    EXPECT_EQ(ignored.t.program.run.platform_label, "(PLATFORM.BIN REV B)");
}

TEST(PrepareModule, a_010_module_takes_its_jump_table_and_only_the_no_id_byte) {
    Prepared v010(
        ModuleBuilder("0.10").u32(98, 0x000000FF | OPT_V).u32(102, 0x1800).u32(110, 0x1A00));
    ASSERT_EQ(v010.end.how, How::returned) << v010.end.message;
    const Program& p = v010.t.program;
    EXPECT_EQ(p.run.options & (OPT_A | OPT_V), OPT_A);
    for (std::uint32_t field : {102u, 106u, 110u}) {
        EXPECT_EQ(v010.module_byte(field), 0) << field;
    }
    const auto& procs = p.platform.procedures;
    EXPECT_EQ(procs[static_cast<int>(Procedure::init)], 260);
    EXPECT_EQ(procs[static_cast<int>(Procedure::exit)], 263);
    EXPECT_EQ(procs[static_cast<int>(Procedure::before_block)], 269);
    EXPECT_EQ(procs[static_cast<int>(Procedure::after_block)], 272);
    EXPECT_EQ(procs[static_cast<int>(Procedure::read_flash)], 272);
    EXPECT_FALSE(procs[static_cast<int>(Procedure::read_id)].has_value());

    // The image may end exactly at 1 MB.
    Prepared at_top(ModuleBuilder("0.10").rom_address(0xE000, 0).rom_size(0x20000));
    EXPECT_EQ(at_top.end.how, How::returned) << at_top.end.message;
}

TEST(PrepareModule, a_bare_return_makes_a_procedure_absent_except_platform_init) {
    ModuleBuilder m;
    m.u32(260, m.place({0xC3}));
    m.procedure(Procedure::exit, {0xCB});
    m.procedure(Procedure::read_id, {0xC3});
    m.procedure(Procedure::reboot, return_ax(0));
    Prepared prepared(m);
    ASSERT_EQ(prepared.end.how, How::returned) << prepared.end.message;
    const Program& p = prepared.t.program;
    EXPECT_TRUE(has_procedure(p, Procedure::init));
    EXPECT_FALSE(has_procedure(p, Procedure::exit));
    EXPECT_FALSE(has_procedure(p, Procedure::read_id));
    EXPECT_TRUE(has_procedure(p, Procedure::reboot));
    EXPECT_FALSE(has_procedure(p, Procedure::verify_image));
}

TEST(PrepareModule, labels_and_names_the_image_from_the_module) {
    // An 11-character description fills the field; without its zero byte it is cut there.
    Prepared named(
        ModuleBuilder().description("REVISION-B7").u8(137, 'X').default_image_name("ref.rom"));
    ASSERT_EQ(named.end.how, How::returned) << named.end.message;
    EXPECT_EQ(named.t.program.run.platform_label, "(PLATFORM.BIN REVISION-B7)");
    EXPECT_EQ(named.t.program.run.rom_file_name, "C:\\REF.ROM");
    EXPECT_EQ(named.t.program.run.image_label, "file (REF.ROM)");

    // A name on the command line wins; a default name without a zero byte stops at 12.
    Prepared given(ModuleBuilder().default_image_name("ABCDEFGHIJKLM"), {"new.rom"});
    EXPECT_EQ(given.t.program.run.rom_file_name, "NEW.ROM");
    Prepared unterminated(ModuleBuilder().default_image_name("ABCDEFGHIJKLM"));
    EXPECT_EQ(unterminated.t.program.run.rom_file_name, "C:\\ABCDEFGHIJKL");
}

// A board's platform_options that takes only a string of exactly 255 characters.
const std::vector<std::uint8_t> WANTS_255_CHARACTERS = {
    0x55,              // push bp
    0x89, 0xE5,        // mov bp, sp
    0x1E,              // push ds
    0x56,              // push si
    0xC5, 0x76, 0x06,  // lds si, [bp+6]
    0x31, 0xC9,        // xor cx, cx
    0xAC,              // lodsb             ; the NUL counted too
    0x41,              // inc cx
    0x84, 0xC0,        // test al, al
    0x75, 0xFA,        // jnz lodsb
    0x89, 0xC8,        // mov ax, cx
    0x2D, 0x00, 0x01,  // sub ax, 256
    0x5E,              // pop si
    0x1F,              // pop ds
    0x5D,              // pop bp
    0xCB,              // retf
};

// Only a response file carries a /PF value this long past the DOS command line.
TEST(PrepareModule, hands_the_board_every_character_of_a_long_pf_value) {
    for (const std::size_t length : {255, 254}) {
        SCOPED_TRACE(length);
        TemporaryFolder disk;
        write_module(disk, ModuleBuilder().procedure(Procedure::options, WANTS_255_CHARACTERS));
        testing::write_file_bytes(disk / "PF.RSP", "/PF=" + std::string(length - 1, 'A') + "Z\r\n");
        TestMachine t(disk_config(disk, {"@PF.RSP"}));
        const sim::RunEnd end = t.run([](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
        });
        if (length == 255) {
            EXPECT_EQ(end.how, How::returned) << end.message;
        } else {
            EXPECT_EQ(end.code, 256 - 20);
        }
    }
}

TEST(MergeDevices, replaces_the_row_with_the_first_rows_ids_and_appends_every_row) {
    const FlashDevice& amd = builtin_device_table()[0];
    FlashDevice replacement = device(amd.maker_id, amd.part_id, 3, "BOARD AMD");
    Prepared merged(ModuleBuilder().devices({replacement, device(0x7E, 0x42, 4, "BOARD OWN")}));
    ASSERT_EQ(merged.end.how, How::returned) << merged.end.message;
    const DeviceTable& table = merged.t.program.flash.device_table;
    EXPECT_EQ(device_row_name(table[0]), "BOARD AMD           ");
    EXPECT_EQ(table[0].algorithm, 3);
    EXPECT_EQ(device_row_name(table[BUILTIN_DEVICE_COUNT]), "BOARD AMD           ");
    EXPECT_EQ(table[BUILTIN_DEVICE_COUNT + 1].part_id, 0x42);
    EXPECT_EQ(table[BUILTIN_DEVICE_COUNT + 2].maker_id, 0);

    std::vector<FlashDevice> five;
    for (std::uint8_t i = 0; i < 5; ++i)
        five.push_back(device(0x7E, static_cast<std::uint8_t>(0x10 + i)));
    Prepared full(ModuleBuilder().devices(five));
    ASSERT_EQ(full.end.how, How::returned) << full.end.message;
    EXPECT_EQ(full.t.program.flash.device_table[DEVICE_SLOTS_USABLE - 1].part_id, 0x14);
    EXPECT_EQ(full.t.program.flash.device_table[DEVICE_SLOTS_USABLE].maker_id, 0);
}

TEST(CheckBlockTable, passes_pairs_around_a_block_at_image_offset_zero) {
    Prepared paired(
        ModuleBuilder().blocks({block(BLOCK_SAVE), block(BLOCK_ERASE | BLOCK_PROGRAM, 0x2000),
                                block(BLOCK_RESTORE, 0x3000)}));
    EXPECT_EQ(paired.end.how, How::returned) << paired.end.message;

    // The image's first block does not end the table: the pair around it is checked.
    Prepared around_zero(ModuleBuilder().blocks(
        {block(BLOCK_SAVE), block(BLOCK_ERASE | BLOCK_PROGRAM, 0), block(BLOCK_RESTORE)}));
    EXPECT_EQ(around_zero.end.how, How::returned) << around_zero.end.message;
}

}  // namespace
}  // namespace kerfly
