#include "machine/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board/system_control_port.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

void put(sim::Machine& m, LinearAddress at, const std::string& bytes) {
    m.write_block(at, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::uint8_t> checkpoint_codes(const sim::Machine& m) {
    std::vector<std::uint8_t> codes;
    for (const auto& c : m.checkpoints()) codes.push_back(c.code);
    return codes;
}

bool touched_port(const sim::Machine& m, std::uint16_t port) {
    return std::any_of(m.port_log().begin(), m.port_log().end(),
                       [&](const sim::PortAccess& a) { return a.port == port; });
}

struct CompareCase {
    const char* name;
    std::string first;
    std::string second;
    std::uint32_t expected;
};

TEST(LinearOperations, compare_counts_from_the_first_difference_to_the_end) {
    const CompareCase cases[] = {
        {"equal", "ABCDEFGH", "ABCDEFGH", 0},
        {"last byte differs", "ABCDEFGH", "ABCDEFGX", 1},
        {"first byte differs", "ABCDEFGH", "XBCDEFGH", 8},
        {"fourth byte differs", "ABCDEFGH", "ABCXEFGX", 5},
    };
    for (const CompareCase& c : cases) {
        TestMachine t;
        put(t.machine, t.data(0x1000), c.first);
        put(t.machine, t.data(0x2000), c.second);
        EXPECT_EQ(compare_linear(t.machine, t.data(0x1000), t.data(0x2000), 8), c.expected)
            << c.name;
    }
}

TEST(LinearOperations, copy_of_nothing_returns_the_destination_and_writes_nothing) {
    TestMachine t;
    put(t.machine, t.data(0x1000), "A");
    put(t.machine, t.data(0x2000), "B");
    EXPECT_EQ(copy_linear(t.machine, t.data(0x2000), t.data(0x1000), 0), t.data(0x2000));
    EXPECT_EQ(read_byte_at(t.machine, t.data(0x2000)), 'B');
}

// Byte-by-byte upward copying, as the string instruction does: an overlapping
// destination above the source repeats the first bytes rather than moving the block.
TEST(LinearOperations, copy_runs_upward_so_an_overlap_repeats_the_first_byte) {
    TestMachine t;
    put(t.machine, t.data(0x1000), "ABCDEFGH");
    EXPECT_EQ(copy_linear(t.machine, t.data(0x1001), t.data(0x1000), 7), t.data(0x1008));
    std::string result(8, '\0');
    t.machine.read_block(t.data(0x1000), {reinterpret_cast<std::uint8_t*>(result.data()), 8});
    EXPECT_EQ(result, "AAAAAAAA");
}

TEST(LinearOperations, reads_are_little_endian) {
    TestMachine t;
    put(t.machine, t.data(0x1000), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(read_byte_at(t.machine, t.data(0x1000)), 0x01);
    EXPECT_EQ(read_word_at(t.machine, t.data(0x1000)), 0x0201);
    EXPECT_EQ(read_dword_at(t.machine, t.data(0x1000)), 0x04030201u);
}

struct SearchCase {
    const char* name;
    std::string area;
    std::uint32_t length;
    int expected_offset;  // -1: not found
};

TEST(LinearOperations, search_finds_the_first_whole_occurrence_inside_the_area) {
    const SearchCase cases[] = {
        {"followed by zero", std::string("xxBCPSYS\0yy", 11), 11, 2},
        {"followed by another byte", "xxBCPSYSQyy", 11, 2},
        {"after a near miss", "BCPSYBCPSYS!", 12, 5},
        {"absent", "xxBCPSYxxxxx", 12, -1},
        {"pattern longer than the area", "BCPSYS", 6, -1},
        {"only past the area's end", "xxxxBCPSYS", 8, -1},
    };
    for (const SearchCase& c : cases) {
        TestMachine t;
        put(t.machine, t.data(0x1000), c.area);
        put(t.machine, t.data(0x2000), std::string("BCPSYS\0", 7));
        const LinearAddress found =
            search_linear(t.machine, t.data(0x1000), t.data(0x2000), c.length);
        EXPECT_EQ(found, c.expected_offset < 0 ? 0 : t.data(0x1000) + c.expected_offset) << c.name;
    }
}

TEST(LinearOperations, extended_memory_is_reached_once_flat_mode_is_on) {
    TestMachine t;
    const auto end = t.run([&](Program& p) {
        enter_flat_mode(p);
        std::vector<std::uint8_t> block(0x10000);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
        p.hw.write_block(t.data(0), block);
        EXPECT_EQ(copy_linear(p.hw, 0x300000, t.data(0), 0x10000), 0x310000u);
        EXPECT_EQ(compare_linear(p.hw, 0x300000, t.data(0), 0x10000), 0u);
        p.hw.write8(0x30FFFF, 0);
        EXPECT_EQ(compare_linear(p.hw, 0x300000, t.data(0), 0x10000), 1u);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
}

TEST(FlatMode, entering_posts_cr0_and_segment_codes_and_opens_a20_through_the_kbc) {
    TestMachine t;
    t.machine.log_ports(true);
    const auto end = t.run([](Program& p) { enter_flat_mode(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;

    // CR0 of a DOS machine is 0x10 (ET); the switch posts its low byte with PE set.
    EXPECT_EQ(checkpoint_codes(t.machine),
              (std::vector<std::uint8_t>{0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5}));
    EXPECT_TRUE(t.machine.flat());
    EXPECT_TRUE(t.machine.a20_enabled());
    EXPECT_TRUE(t.machine.interrupts_enabled());
    EXPECT_TRUE(t.machine.nmi_enabled());
    EXPECT_FALSE(t.machine.protected_mode());
    EXPECT_EQ(t.machine.segment(SegmentRegister::ds), t.machine.layout().data_segment);
    EXPECT_EQ(t.machine.segment(SegmentRegister::ss), t.machine.layout().data_segment);

    std::vector<std::pair<std::uint16_t, std::uint8_t>> kbc_writes;
    for (const auto& a : t.machine.port_log()) {
        if (a.write && (a.port == 0x60 || a.port == 0x64)) kbc_writes.emplace_back(a.port, a.value);
    }
    EXPECT_EQ(kbc_writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                              {0x64, 0xD1}, {0x60, 0xDF}, {0x64, 0xFF}}));
}

TEST(FlatMode, without_legacy_kbc_the_keyboard_controller_is_never_touched) {
    TestMachine t;
    t.program.machine.legacy_kbc = 0;
    t.machine.log_ports(true);
    const auto end = t.run([](Program& p) {
        enter_flat_mode(p);
        // The gate stayed closed, so bit 20 wraps.
        p.hw.write8(0x100005, 0xAB);
        EXPECT_EQ(read_byte_at(p.hw, 0x000005), 0xAB);
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_TRUE(t.machine.flat());
    EXPECT_FALSE(touched_port(t.machine, 0x60));
    EXPECT_FALSE(touched_port(t.machine, 0x64));
}

TEST(FlatMode, leaving_closes_a20_through_port_92_and_posts_nothing) {
    TestMachine t;
    t.program.machine.legacy_kbc = 0;
    const auto end = t.run([&](Program& p) {
        p.hw.out8(0x92, 0x02);  // gate opened by someone else
        enter_flat_mode(p);
        const std::size_t codes = t.machine.checkpoints().size();
        t.machine.log_ports(true);
        leave_flat_mode(p);
        EXPECT_EQ(t.machine.checkpoints().size(), codes);
        EXPECT_FALSE(t.machine.a20_enabled());
        EXPECT_FALSE(t.machine.flat());
        EXPECT_TRUE(t.machine.interrupts_enabled());
        EXPECT_TRUE(t.machine.nmi_enabled());
        // The limits are back to 64 KB: extended memory is out of reach again.
        read_byte_at(p.hw, 0x200000);
    });
    EXPECT_EQ(end.how, How::fault);
    EXPECT_NE(end.message.find("outside flat mode"), std::string::npos) << end.message;
    bool cleared = false;
    for (const auto& a : t.machine.port_log()) {
        if (a.write && a.port == 0x92) cleared = (a.value & 0x02) == 0;
    }
    EXPECT_TRUE(cleared);
}

TEST(FlatMode, leaving_keeps_a20_open_when_the_kbc_still_gates_it) {
    TestMachine t;
    const auto end = t.run([](Program& p) {
        enter_flat_mode(p);
        leave_flat_mode(p);
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(t.machine.system_control().read() & 0x02, 0);
    EXPECT_TRUE(t.machine.a20_enabled());
}

TEST(FlatMode, extended_memory_before_flat_mode_is_a_machine_fault) {
    TestMachine t;
    const auto end = t.run([](Program& p) { read_byte_at(p.hw, 0x200000); });
    EXPECT_EQ(end.how, How::fault);
    EXPECT_NE(end.message.find("00200000"), std::string::npos) << end.message;
}

TEST(FlatMode, leaving_without_entering_crashes_the_machine) {
    TestMachine t;
    const auto end = t.run([](Program& p) { leave_flat_mode(p); });
    EXPECT_EQ(end.how, How::fault);
}

TEST(A20, a_closed_gate_wraps_bit_20_and_an_open_one_does_not) {
    TestMachine t;
    const auto end = t.run([](Program& p) {
        p.hw.write8(0x000010, 0x11);
        p.hw.write8(0x100010, 0x22);
        EXPECT_EQ(p.hw.read8(0x000010), 0x22);
        p.hw.out8(0x92, 0x02);
        p.hw.write8(0x100010, 0x33);
        EXPECT_EQ(p.hw.read8(0x000010), 0x22);
        EXPECT_EQ(p.hw.read8(0x100010), 0x33);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
}

}  // namespace
}  // namespace kerfly
