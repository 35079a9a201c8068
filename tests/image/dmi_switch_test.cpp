// The DMI string switches: which slot each form fills, the UUID digits, the OEM strings
// in DOS memory, and values too long for their buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "image/dmi_switches.h"
#include "machine/memory.h"
#include "run/command_line.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

std::string slot_text(const DmiSlot& slot) {
    return std::string(reinterpret_cast<const char*>(slot.data()));
}

TEST(ParseDmiSwitch, each_form_fills_its_slot) {
    const struct {
        const char* argument;
        std::size_t slot;
        bool group;
    } cases[] = {
        {"/DM:Maker", 0, false},  {"-dpm:Maker", 1, false}, {"/DV:Maker", 2, false},
        {"/DSM:Maker", 3, false}, {"/DMS:Maker", 4, true},  {"/DPS:Maker", 5, true},
        {"/dvs:Maker", 6, true},  {"/DSS:Maker", 7, true},  {"/DMC:Maker", 8, true},
        {"/DVC:Maker", 9, true},  {"/DSC:Maker", 10, true}, {"/DPC:Maker", 11, true},
    };
    for (const auto& c : cases) {
        TestMachine t;
        ASSERT_TRUE(parse_dmi_switch(t.program, c.argument)) << c.argument;
        const DmiState& dmi = t.program.image.dmi;
        for (std::size_t s = 0; s < DMI_SLOT_COUNT; ++s) {
            EXPECT_EQ(slot_text(dmi.slots[s]), s == c.slot ? "Maker" : "") << c.argument << s;
        }
        EXPECT_EQ(dmi.group_strings_given, c.group) << c.argument;
    }
}

TEST(ParseDmiSwitch, refuses_other_forms) {
    for (const char* argument : {"/D", "/DM", "/DMX:a", "/DQ:a", "/DUM:a", "/DU:a", "/DOA:a",
                                 "/DO123:a", "/DMSX:a", "/D::"}) {
        TestMachine t;
        EXPECT_FALSE(parse_dmi_switch(t.program, argument)) << argument;
    }
}

TEST(ParseDmiSwitch, empty_value_fills_256_bytes_of_ff) {
    TestMachine t;
    ASSERT_TRUE(parse_dmi_switch(t.program, "/DPS:"));
    const DmiSlot& slot = t.program.image.dmi.slots[5];
    EXPECT_EQ(std::count(slot.begin(), slot.begin() + 256, 0xFF), 256);
    EXPECT_EQ(slot[256], 0);
}

TEST(ParseDmiSwitch, uuid_digits_fill_from_the_last_byte_once) {
    const struct {
        const char* argument;
        std::array<std::uint8_t, 16> uuid;
    } cases[] = {
        {"/DUS:00112233445566778899AABBCCDDEEFF",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF}},
        {"-dus:abc", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC}},
    };
    for (const auto& c : cases) {
        TestMachine t;
        ASSERT_TRUE(parse_dmi_switch(t.program, c.argument));
        const DmiState& dmi = t.program.image.dmi;
        EXPECT_EQ(dmi.uuid, c.uuid) << c.argument;
        EXPECT_TRUE(dmi.uuid_given);
        EXPECT_FALSE(dmi.uuid_parse_pending);
        // A later /DUS: replaces the slot's text but not the parsed UUID.
        ASSERT_TRUE(parse_dmi_switch(t.program, "/DUS:FF"));
        EXPECT_EQ(dmi.uuid, c.uuid);
        EXPECT_EQ(slot_text(dmi.slots[DMI_UUID_SLOT]), "FF");
    }
}

TEST(ParseDmiSwitch, oem_string_goes_to_a_block_of_dos_memory) {
    TestMachine t;
    const sim::RunEnd end = t.run([](Program& p) {
        ASSERT_TRUE(parse_dmi_switch(p, "/DO7:Asset 12"));
        ASSERT_TRUE(parse_dmi_switch(p, "/DO29:x"));
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    const DmiState& dmi = t.program.image.dmi;
    ASSERT_NE(dmi.oem_segments[7], 0);
    ASSERT_NE(dmi.oem_segments[29], 0);
    char text[14] = {};
    for (int i = 0; i < 14; ++i) {
        text[i] = static_cast<char>(t.machine.read8(linear_of(dmi.oem_segments[7], 0) + i));
    }
    EXPECT_STREQ(text, "Asset 12");
}

TEST(ParseDmiSwitch, oem_number_30_ends_the_run_with_minus_41) {
    TestMachine t;
    const sim::RunEnd end = t.run([](Program& p) { parse_dmi_switch(p, "/DO30:x"); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 0xD7);  // -41
}

TEST(ParseDmiSwitch, value_that_overflows_its_buffer_is_refused_with_the_usage_text) {
    const struct {
        std::string argument;
        bool accepted;
    } cases[] = {
        {"/DM:" + std::string(257, 'x'), true},   {"/DM:" + std::string(258, 'x'), false},
        {"/DO3:" + std::string(258, 'x'), false}, {"/DUS:" + std::string(32, '1'), true},
        {"/DUS:" + std::string(33, '1'), false},
    };
    for (const auto& c : cases) {
        TestMachine t;
        EXPECT_EQ(parse_dmi_switch(t.program, c.argument), c.accepted) << c.argument.size();
    }
    // Through the command line, where such a value reaches it from a response file or
    // the argument list.
    sim::MachineConfig config;
    config.arguments = {"/V", "/DMS:" + std::string(300, 'n')};
    TestMachine t(config);
    const sim::RunEnd end = t.run([](Program& p) { parse_command_line(p); });
    EXPECT_EQ(end.how, How::exit);
    EXPECT_EQ(end.code, 255);
    EXPECT_EQ(t.machine.standard_output().rfind("VantrelKerfly Utility 4.0 Release 1.82\r\n", 0),
              0u);
    EXPECT_EQ(t.program.image.dmi.slots[4][0], 0);
}

TEST(ResetDmiState, empties_slots_and_oem_strings_and_sets_mode_0) {
    TestMachine t;
    t.program.run.update_mode = '2';
    const sim::RunEnd end = t.run([](Program& p) {
        ASSERT_TRUE(parse_dmi_switch(p, "/DM:one"));
        ASSERT_TRUE(parse_dmi_switch(p, "/DO1:two"));
        reset_dmi_state(p);
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    const DmiState& dmi = t.program.image.dmi;
    EXPECT_EQ(t.program.run.update_mode, '0');
    for (const DmiSlot& slot : dmi.slots) EXPECT_EQ(slot[0], 0);
    for (std::uint16_t segment : dmi.oem_segments) EXPECT_EQ(segment, 0);
}

}  // namespace
}  // namespace kerfly
