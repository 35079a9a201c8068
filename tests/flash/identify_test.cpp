// Identification of the part in the machine, the /I size check and the /DEV listing.
#include "flash/identify.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "console/checklist.h"
#include "flash/device_list.h"
#include "ground/block_descriptor.h"
#include "run/command_line.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

bool posted(const TestMachine& t, std::uint8_t code) {
    for (const auto& w : t.machine.checkpoints()) {
        if (w.code == code) return true;
    }
    return false;
}

TEST(IdentifyFlashPart, shows_the_whole_name_on_the_identification_line) {
    TestMachine t;
    Program& p = t.program;
    p.console.checklist_index = CHECKLIST_LINE_IDENTIFY;
    p.flash.maker_id = 0xBF;
    p.flash.part_id = 0x04;
    const auto end = t.run([](Program& q) { identify_flash_part(q); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(p.flash.device_index, 110);
    EXPECT_EQ(std::string(checklist_line(p.console, CHECKLIST_LINE_IDENTIFY)),
              "     \xFB Identify flash part = SST 28SF040/28VF040A");
    EXPECT_EQ(p.console.checklist_index, CHECKLIST_LINE_BLOCKS);
    EXPECT_TRUE(posted(t, 0x0F));
}

TEST(IdentifyFlashPart, an_unknown_pair_ends_the_run_with_21) {
    TestMachine t;
    t.program.flash.maker_id = 0x01;
    t.program.flash.part_id = 0x99;
    const auto end = t.run([](Program& q) { identify_flash_part(q); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 256 - 21);
    EXPECT_FALSE(posted(t, 0x0F));
}

// A module's block table naming a part the table lacks is refused before anything is
// written, even when only one of its two IDs differs from the part in the machine.
TEST(IdentifyFlashPart, block_table_entries_naming_other_parts_must_be_known) {
    struct Entry {
        std::uint32_t size, image_offset, flash_address;
        std::uint8_t maker, part;
    };
    struct Case {
        const char* what;
        std::array<Entry, 2> entries;
        bool refused;
    };
    const Case cases[] = {
        {"same part and any part",
         {{{0x10000, 0x10000, 0xFFFF0000, 0x01, 0xB0}, {0x10000, 0x20000, 0xFFFE0000, 0, 0}}},
         false},
        {"another known part", {{{0x10000, 0x10000, 0xFFFF0000, 0xBF, 0xB7}, {}}}, false},
        {"same maker, unknown part", {{{0x10000, 0x10000, 0xFFFF0000, 0x01, 0x99}, {}}}, true},
        {"unknown maker, same part", {{{0x10000, 0x10000, 0xFFFF0000, 0x77, 0xB0}, {}}}, true},
        {"unknown part after a block at image offset 0",
         {{{0x10000, 0, 0xFFFF0000, 0x01, 0xB0}, {0x10000, 0x10000, 0xFFFF0000, 0x01, 0x99}}},
         true},
    };
    for (const Case& c : cases) {
        TestMachine t;
        Program& p = t.program;
        p.flash.maker_id = 0x01;
        p.flash.part_id = 0xB0;
        p.platform.module_buffer = t.data(0x4000);
        p.platform.block_table_offset = 0x100;
        LinearAddress at = p.platform.module_buffer + p.platform.block_table_offset;
        for (const Entry& e : c.entries) {
            std::array<std::uint8_t, BLOCK_DESCRIPTOR_BYTES> b{};
            for (int i = 0; i < 4; ++i) {
                b[i] = static_cast<std::uint8_t>(e.size >> (8 * i));
                b[4 + i] = static_cast<std::uint8_t>(e.image_offset >> (8 * i));
                b[8 + i] = static_cast<std::uint8_t>(e.flash_address >> (8 * i));
            }
            b[12] = e.maker;
            b[13] = e.part;
            b[14] = 0x22;
            t.machine.write_block(at, b);
            at += BLOCK_DESCRIPTOR_BYTES;
        }
        const auto end = t.run([](Program& q) { identify_flash_part(q); });
        if (c.refused) {
            EXPECT_EQ(end.how, How::exit) << c.what;
            EXPECT_EQ(end.code, 256 - 21) << c.what;
        } else {
            EXPECT_EQ(end.how, How::returned) << c.what << ": " << end.message;
        }
    }
}

TEST(CheckImageSize, compares_whole_kilobytes_only_under_i_and_for_a_file) {
    struct Case {
        bool i_switch;
        std::uint32_t file_length;
        std::int16_t device;  // 7: 256 KB, 4: 128 KB
        bool refused;
    };
    const Case cases[] = {
        {true, 262144, 7, false}, {true, 262144, 4, true}, {true, 262144 + 1000, 7, false},
        {true, 262143, 7, true},  {true, 0, 4, false},     {false, 262144, 4, false},
    };
    for (const Case& c : cases) {
        TestMachine t;
        Program& p = t.program;
        if (c.i_switch) p.run.options |= OPT_I;
        p.image.rom_image.file_length = c.file_length;
        p.flash.device_index = c.device;
        const auto end = t.run([](Program& q) { check_image_size(q); });
        if (c.refused) {
            EXPECT_EQ(end.code, 256 - 46) << c.file_length << " on " << c.device;
        } else {
            EXPECT_EQ(end.how, How::returned) << c.file_length << " on " << c.device;
        }
    }
}

TEST(ListDevices, prints_the_listing_in_pages_of_18_with_a_key_between_pages) {
    testing::TemporaryFolder disk;
    sim::MachineConfig config;
    config.disk_dir = disk.path();
    config.arguments = {"/DEV"};
    TestMachine t(config);
    struct KeyCount final : sim::MachineEvents {
        int keys = 0;
        void key(std::uint64_t, const sim::KeyStroke&) override { ++keys; }
    } count;
    t.machine.set_events(&count);
    const auto end = t.run([](Program& p) { parse_command_line(p); });
    t.machine.set_events(nullptr);
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 255);
    EXPECT_EQ(count.keys, 7);
    EXPECT_EQ(t.machine.standard_output(),
              testing::read_file_bytes(SOURCE_DIR / "tests/flash/device_listing.txt"));
}

}  // namespace
}  // namespace kerfly
