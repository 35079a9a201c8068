// The reference boards' modules on their machines: each procedure far-called as the
// program calls it, from the module buffer in the program's data, in flat mode (all
// but platform_options).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ground/data_layout.h"
#include "machine/memory.h"
#include "sim/board/chipset.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using How = sim::RunEnd::How;
using Words = std::vector<std::uint16_t>;

const std::filesystem::path BOARDS_BUILD_DIR = KERFLY_BOARDS_BUILD_DIR;
const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

constexpr std::uint16_t FLASH_CONTROL_PORT = 0x00E8;
constexpr std::uint32_t PART_BASE = 0xFFFC0000;
constexpr std::uint32_t PART_SIZE = 0x40000;
constexpr std::uint32_t IMAGE_BUFFER = 0x00200000;
// Free conventional memory above the program, for a 64 KB read buffer.
constexpr std::uint16_t READ_BUFFER_SEGMENT = 0x4000;

// The version 2.00 procedures, in the order of the module's offset table at 260.
enum Procedure : std::uint8_t {
    init,
    exit_board,
    before_block,
    after_block,
    read_flash,
    options,
    read_id,
    check_system,
    reboot,
    verify_image,
};
const char* const PROCEDURE_NAMES[] = {
    "platform_init",         "platform_exit",         "platform_before_block",
    "platform_after_block",  "platform_read_flash",   "platform_options",
    "platform_read_id",      "platform_check_system", "platform_reboot",
    "platform_verify_image",
};

// A machine with a board's module loaded where the program loads it.
struct Board {
    explicit Board(sim::MachineConfig config = {}, const std::string& board = "ref")
        : t(std::move(config)) {
        const std::string file =
            testing::read_file_bytes(BOARDS_BUILD_DIR / board / "PLATFORM.BIN");
        module.assign(file.begin(), file.end());
        t.machine.bus().poke_block(linear_of(segment(), 0), module);
    }

    std::uint16_t segment() const {
        return static_cast<std::uint16_t>(t.machine.layout().data_segment +
                                          MODULE_BUFFER_OFFSET / 16);
    }
    LinearAddress data(std::uint16_t offset) const { return t.data(offset); }
    std::uint16_t data_segment() const { return t.machine.layout().data_segment; }

    std::uint16_t call(Program& p, Procedure which, const Words& words) {
        const std::size_t entry = 260 + 4 * std::size_t{which};
        const auto offset =
            static_cast<std::uint16_t>(module.at(entry) | module.at(entry + 1) << 8);
        return p.hw.far_call(segment(), offset, words, PROCEDURE_NAMES[which], MODULE_BUFFER_SIZE);
    }
    // A version 0.10 jump slot.
    std::uint16_t call_slot(Program& p, std::uint16_t slot, const Words& words) {
        return p.hw.far_call(segment(), slot, words, "slot " + std::to_string(slot),
                             MODULE_BUFFER_SIZE);
    }

    // platform_options with a /PF string, in real mode as the program calls it.
    std::uint16_t give_options(Program& p, const std::string& text) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        p.hw.write_block(data(PLATFORM_OPTIONS_OFFSET), bytes);
        return call(p, options, {PLATFORM_OPTIONS_OFFSET, data_segment()});
    }

    // Runs body in flat mode; the run must come back.
    void run_flat(const std::function<void(Program&)>& body, const std::string& options_text = {}) {
        const sim::RunEnd end = t.run([&](Program& p) {
            if (!options_text.empty()) {
                EXPECT_EQ(give_options(p, options_text), 0) << options_text;
            }
            enter_flat_mode(p);
            body(p);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
    }

    sim::flash::FlashPart& part() { return t.machine.flash_sockets().at(0)->part(); }
    std::uint8_t flash_control() { return t.machine.chipset().flash_control(); }

    testing::TestMachine t;
    std::vector<std::uint8_t> module;
};

TEST(RefBoard, init_opens_flash_writes_and_exit_closes_them_keeping_the_other_bits) {
    const struct {
        const char* options;
        std::uint8_t opened, closed;
    } cases[] = {{"", 0x03, 0x02}, {"BOOTBLOCK", 0x07, 0x02}};
    for (const auto& c : cases) {
        Board b;
        std::vector<std::uint8_t> seen;
        b.run_flat(
            [&](Program& p) {
                p.hw.out8(FLASH_CONTROL_PORT, sim::Chipset::FLASH_VPP_12V);  // set elsewhere
                b.call(p, init, {0, 0});
                seen.push_back(b.flash_control());
                b.call(p, exit_board, {0, 0});
                seen.push_back(b.flash_control());
            },
            c.options);
        EXPECT_EQ(seen, (std::vector<std::uint8_t>{c.opened, c.closed})) << c.options;
    }
}

TEST(RefBoard, read_flash_copies_the_part_64_kb_at_a_time_and_counts_to_the_end) {
    Board b;
    std::vector<std::uint8_t>& cells = b.part().cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16) * 31);
    }
    const LinearAddress buffer = linear_of(READ_BUFFER_SEGMENT, 0);
    Words results;
    b.run_flat([&](Program& p) {
        for (std::uint16_t index = 0; index < 4; ++index) {
            p.hw.write_block(buffer, std::vector<std::uint8_t>(0x10000, 0xAA));
            results.push_back(b.call(p, read_flash, {index, 0, 0, READ_BUFFER_SEGMENT}));
            std::vector<std::uint8_t> got(0x10000);
            p.hw.read_block(buffer, got);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), cells.begin() + index * 0x10000))
                << "piece " << index;
        }
        results.push_back(b.call(p, read_flash, {4, 0, 0, READ_BUFFER_SEGMENT}));
    });
    EXPECT_EQ(results, (Words{1, 2, 3, 0, 0xFFFF}));
}

TEST(RefBoard, read_id_asks_the_part_and_leaves_the_write_gate_as_it_found_it) {
    for (const std::uint8_t gate : {std::uint8_t{0x00}, sim::Chipset::FLASH_WRITE_ENABLE}) {
        Board b;
        b.part().cells()[0] = 0x12;
        std::uint16_t id = 0;
        std::uint8_t first_byte = 0;
        b.run_flat([&](Program& p) {
            p.hw.out8(FLASH_CONTROL_PORT, gate);
            id = b.call(p, read_id, {0x0000, 0});
            first_byte = p.hw.read8(PART_BASE);
        });
        EXPECT_EQ(id, 0xB001) << "AMD 29F002T: maker 01h, device B0h";
        EXPECT_EQ(b.flash_control(), gate);
        EXPECT_EQ(first_byte, 0x12) << "the part is back to reading its array";
    }

    sim::MachineConfig silent;
    silent.flash[0].silent = true;
    Board b(silent);
    std::uint16_t id = 0xDEAD;
    b.run_flat([&](Program& p) { id = b.call(p, read_id, {0xB001, 0}); });
    EXPECT_EQ(id, 0) << "a part that does not answer is a failure, not IDs FFh";
}

TEST(RefBoard, options_accept_the_board_words_in_any_case_and_refuse_any_other) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"", true},
        {"bootblock", true},
        {"KEEPBOOT, PostCodes", true},
        {"\tPOSTCODES  BOOTBLOCK,", true},
        {"BOOT", false},
        {"BOOTBLOCKS", false},
        {"KEEPBOOT,FAST", false},
        {"FAST KEEPBOOT", false},
    };
    for (const auto& c : cases) {
        Board b;
        std::uint16_t result = 0xDEAD;
        const sim::RunEnd end = b.t.run([&](Program& p) { result = b.give_options(p, c.text); });
        ASSERT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(result == 0, c.accepted) << '"' << c.text << "\" -> " << result;
    }
}

TEST(RefBoard, blocks_are_all_programmed_unless_keepboot_leaves_the_boot_block_alone) {
    const struct {
        const char* options;
        Words before;            // results of platform_before_block for blocks 5 and 6
        std::vector<int> codes;  // port 0x80 writes of the calls for blocks 5 and 6
    } cases[] = {
        {"", {0, 0}, {}},
        {"KEEPBOOT", {0, 1}, {}},
        {"POSTCODES", {0, 0}, {0xB5, 0xC5, 0xB6, 0xC6}},
    };
    for (const auto& c : cases) {
        Board b;
        Words before;
        Words after;
        std::size_t posted = 0;
        b.run_flat(
            [&](Program& p) {
                posted = b.t.machine.checkpoints().size();
                for (const std::uint16_t block : {5, 6}) {
                    before.push_back(b.call(p, before_block, {block, 0}));
                    after.push_back(b.call(p, after_block, {block, 0}));
                }
            },
            c.options);
        EXPECT_EQ(before, c.before) << c.options;
        EXPECT_EQ(after, (Words{0, 0})) << c.options;
        std::vector<int> codes;
        const auto& writes = b.t.machine.checkpoints();
        for (std::size_t i = posted; i < writes.size(); ++i) codes.push_back(writes[i].code);
        EXPECT_EQ(codes, c.codes) << c.options;
    }
}

// The running BIOS names the board, from the simulator's image or from the part's own
// contents where POST shadowed them.
TEST(RefBoard, check_system_accepts_its_own_board_and_refuses_another_with_its_text) {
    const testing::TemporaryFolder folder;
    std::string contents(PART_SIZE, '\xFF');
    contents.replace(0x3E0C0, 12, std::string("KERFLY-REF1") + '\0');
    testing::write_file_bytes(folder / "bios.bin", contents);

    const std::string prefix = "Not a KERFLY-REF1 board: this system's BIOS is for ";
    const struct {
        const char* what;
        std::function<void(sim::MachineConfig&)> machine;
        std::uint16_t result;
        std::string text;
    } cases[] = {
        {"reference machine", [](sim::MachineConfig&) {}, 0, ""},
        {"another board", [](sim::MachineConfig& c) { c.board_id = "OTHER-7"; }, 1,
         prefix + "OTHER-7"},
        {"a longer ID", [](sim::MachineConfig& c) { c.board_id = "KERFLY-REF10"; }, 1,
         prefix + "KERFLY-REF10"},
        {"no ID", [](sim::MachineConfig& c) { c.board_id = ""; }, 1,
         "Not a KERFLY-REF1 board: this system's BIOS has no board ID"},
        {"an ID cut to fit 75 characters",
         [](sim::MachineConfig& c) { c.board_id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; }, 1,
         prefix + "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"the board's current BIOS in its part",
         [](sim::MachineConfig& c) {
             c = sim::MachineConfig{};
             c.board_id = "OTHER-7";
         },
         0, ""},
        {"the part's own BIOS shadowed over another ID",
         [&](sim::MachineConfig& c) {
             c.board_id = "OTHER-7";
             c.flash[0].contents_file = folder / "bios.bin";
         },
         0, ""},
    };
    for (const auto& c : cases) {
        // An erased part leaves the simulator's own image, with [bios] id, running.
        sim::MachineConfig config;
        config.flash[0].initial_built_in.clear();
        c.machine(config);
        Board b(config);
        std::uint16_t result = 0xDEAD;
        std::string text;
        b.run_flat([&](Program& p) {
            p.hw.write_block(b.data(CHECK_SYSTEM_BUFFER_OFFSET),
                             std::vector<std::uint8_t>(CHECK_SYSTEM_BUFFER_SIZE, 0));
            result = b.call(p, check_system, {CHECK_SYSTEM_BUFFER_OFFSET, b.data_segment()});
            for (std::uint16_t i = 0; i < CHECK_SYSTEM_BUFFER_SIZE; ++i) {
                const std::uint8_t ch = p.hw.read8(b.data(CHECK_SYSTEM_BUFFER_OFFSET + i));
                if (ch == 0) break;
                text.push_back(static_cast<char>(ch));
            }
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_LE(text.size(), 75u) << c.what;
    }
}

TEST(RefBoard, reboot_resets_the_machine_through_the_reset_control_register) {
    Board b;
    const sim::RunEnd end = b.t.run([&](Program& p) {
        enter_flat_mode(p);
        b.call(p, reboot, {0, 0});
        ADD_FAILURE() << "platform_reboot returned";
    });
    EXPECT_EQ(end.how, How::reset) << end.message;
    EXPECT_NE(end.message.find("0xCF9"), std::string::npos) << end.message;
    EXPECT_EQ(b.t.machine.chipset().read_reset_control(), 0x02) << "a hard reset";
}

TEST(RefBoard, verify_image_wants_a_far_jump_into_the_bios_segment_at_the_reset_vector) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> vector;
        bool good;
    } cases[] = {
        {"jmp far F000:E05B", {0xEA, 0x5B, 0xE0, 0x00, 0xF0}, true},
        {"jmp far E000:E05B", {0xEA, 0x5B, 0xE0, 0x00, 0xE0}, false},
        {"jmp near", {0xE9, 0x5B, 0xE0, 0x00, 0xF0}, false},
        {"erased", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const auto& c : cases) {
        Board b;
        std::uint16_t result = 0xDEAD;
        b.run_flat([&](Program& p) {
            p.hw.write_block(IMAGE_BUFFER + PART_SIZE - 16, c.vector);
            result = b.call(p, verify_image, {0, 0});
        });
        EXPECT_EQ((result & 0xFF) == 0, c.good) << c.what << " -> " << result;
    }
}

// REF-0's 0.10 module through its jump slots on its own machine.
TEST(Ref010Board, slots_open_and_close_writes_and_the_shared_last_slot_touches_nothing) {
    const sim::MachineConfig config =
        sim::load_machine_config(SOURCE_DIR / "boards/ref010/machine.toml");
    Board b(config, "ref010");
    const LinearAddress buffer = linear_of(READ_BUFFER_SEGMENT, 0);
    Words results;
    std::vector<std::uint8_t> gate;
    std::uint8_t buffer_byte = 0;
    b.run_flat([&](Program& p) {
        p.hw.write8(buffer, 0x55);
        results.push_back(b.call_slot(p, 260, {0, 0}));  // init
        gate.push_back(b.flash_control());
        results.push_back(b.call_slot(p, 269, {0, 0}));                          // before the block
        results.push_back(b.call_slot(p, 272, {0, 0}));                          // after it
        results.push_back(b.call_slot(p, 272, {0, 0, 0, READ_BUFFER_SEGMENT}));  // as read
        results.push_back(b.call_slot(p, 263, {0, 0}));                          // exit
        gate.push_back(b.flash_control());
        buffer_byte = p.hw.read8(buffer);
    });
    EXPECT_EQ(results, (Words{0, 0, 0, 0, 0}));
    EXPECT_EQ(gate, (std::vector<std::uint8_t>{sim::Chipset::FLASH_WRITE_ENABLE, 0}));
    EXPECT_EQ(buffer_byte, 0x55);
}

}  // namespace
}  // namespace kerfly
