#include "machine/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ground/data_layout.h"
#include "machine/memory.h"
#include "sim/board/rtc.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

sim::MachineConfig clock_starting_at(const char* start) {
    sim::MachineConfig config;
    config.rtc_start = start;
    return config;
}

TEST(Delay, reads_port_80_eight_times_per_tabled_pass) {
    const struct {
        DelayCode code;
        std::uint64_t reads;
    } cases[] = {{0x0106, 16}, {0x011E, 128}, {0x0201, 2672}, {0x0301, 0}, {0x0205, 0}};
    for (const auto& c : cases) {
        TestMachine t;
        delay(t.machine, c.code);
        EXPECT_EQ(t.machine.post_codes().reads(), c.reads) << std::hex << c.code;
    }
}

TEST(Delay, one_second_code_lasts_one_virtual_second) {
    TestMachine t;
    const std::uint64_t before = t.machine.now();
    delay(t.machine, 0x0401);
    const std::int64_t elapsed = static_cast<std::int64_t>(t.machine.now() - before);
    EXPECT_LT(std::llabs(elapsed - 1'000'000'000), 1'000'000) << elapsed;
}

// The clock updates on every whole virtual second; just before one, the update is in
// progress, and the seconds read after it are the start time's plus one.
TEST(Timeout, expires_four_seconds_on_counting_the_units_digit_across_ten) {
    const struct {
        const char* start_time;
        std::uint8_t start_digit;
        bool expired;
    } cases[] = {
        {"2026-12-16 08:00:01", 8, true},   // now ends in 2: 12 - 8 = 4
        {"2026-12-16 08:00:00", 8, false},  // now ends in 1: 3 seconds
        {"2026-12-16 08:00:04", 5, false},  // now ends in 5: the start second
        {"2026-12-16 08:00:08", 5, true},   // now ends in 9
    };
    for (const auto& c : cases) {
        TestMachine t(clock_starting_at(c.start_time));
        t.machine.clock().advance(sim::NS_PER_S - sim::NS_PER_MS);
        EXPECT_EQ(timeout_expired(t.machine, c.start_digit), c.expired) << c.start_time;
    }
}

TEST(Timeout, outside_an_update_answers_false_without_reading_the_seconds) {
    TestMachine t(clock_starting_at("2026-12-16 08:00:01"));
    t.machine.clock().advance(sim::NS_PER_S / 2);
    t.machine.log_ports(true);
    EXPECT_FALSE(timeout_expired(t.machine, 8));
    const auto& log = t.machine.port_log();
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const sim::PortAccess& a) {
        return a.write && a.port == 0x70 && (a.value & 0x7F) == 0x00;
    }));
}

TEST(Timeout, start_returns_the_seconds_units_digit_after_an_update) {
    TestMachine t(clock_starting_at("2026-12-16 08:00:36"));
    t.machine.clock().advance(sim::NS_PER_S - sim::NS_PER_MS);
    EXPECT_EQ(timeout_start(t.machine), 7);
}

// A clock stuck in its update would hold every flash wait for ever.
TEST(Timeout, a_clock_stuck_in_its_update_has_always_expired) {
    sim::MachineConfig config;
    config.rtc = sim::RtcCondition::stopped;
    TestMachine t(config);
    const std::uint8_t start = timeout_start(t.machine);
    EXPECT_EQ(start, TIMEOUT_CLOCK_STUCK);
    EXPECT_TRUE(timeout_expired(t.machine, start));
    EXPECT_TRUE(timeout_expired(t.machine, 3));
}

TEST(Cmos, bytes_written_read_back_and_reach_the_clock_chip) {
    TestMachine t;
    write_cmos(t.machine, 0x40, 0x5A);
    EXPECT_EQ(read_cmos(t.machine, 0x40), 0x5A);
    EXPECT_EQ(t.machine.rtc().cmos_bytes()[0x40], 0x5A);
}

// The gate shares the index port, so changing it must keep the selected register.
TEST(Cmos, nmi_gate_changes_without_moving_the_selected_register) {
    TestMachine t;
    write_cmos(t.machine, 0x40, 0x5A);
    nmi_off(t.machine);
    EXPECT_FALSE(t.machine.nmi_enabled());
    EXPECT_EQ(t.machine.in8(0x71), 0x5A);
    nmi_off(t.machine);
    EXPECT_FALSE(t.machine.nmi_enabled());
    nmi_on(t.machine);
    EXPECT_TRUE(t.machine.nmi_enabled());
    EXPECT_EQ(t.machine.in8(0x71), 0x5A);
}

TEST(Restart, reset_machine_pulses_the_reset_line_with_interrupts_and_nmi_off) {
    TestMachine t;
    const auto end = t.run([](Program& p) { reset_machine(p.hw); });
    EXPECT_EQ(end.how, How::reset) << end.message;
    EXPECT_FALSE(t.machine.interrupts_enabled());
    EXPECT_FALSE(t.machine.nmi_enabled());
}

TEST(CriticalErrorHandler, is_installed_answering_fail_and_removed_again) {
    TestMachine t;
    const FarPointer dos_default = t.machine.interrupts().vector(0x24);
    ASSERT_FALSE(is_null(dos_default));

    set_critical_error_handler(t.program, false);  // before any install: no change
    EXPECT_EQ(t.machine.interrupts().vector(0x24), dos_default);

    set_critical_error_handler(t.program, true);
    const FarPointer ours = t.machine.interrupts().vector(0x24);
    EXPECT_EQ(ours, (FarPointer{t.machine.data_segment(), CRITICAL_ERROR_HANDLER_OFFSET}));
    std::uint8_t code[3] = {};
    t.machine.bus().peek_block(linear_of(ours.segment, ours.offset), code);
    EXPECT_EQ(code[0], 0xB0);  // mov al, 3
    EXPECT_EQ(code[1], 0x03);
    EXPECT_EQ(code[2], 0xCF);  // iret

    set_critical_error_handler(t.program, false);
    EXPECT_EQ(t.machine.interrupts().vector(0x24), dos_default);
}

TEST(DosCalls, major_version_two_is_told_apart) {
    for (const std::uint8_t major : {2, 3, 5, 6, 7}) {
        sim::MachineConfig config;
        config.dos_major = major;
        config.dos_minor = 0;
        TestMachine t(config);
        EXPECT_EQ(is_dos_major_2(t.machine), major == 2) << int{major};
    }
}

TEST(DosCalls, swap_vector_returns_the_previous_handler) {
    TestMachine t;
    const FarPointer before = get_vector(t.machine, 0x60);
    EXPECT_TRUE(is_null(before));
    EXPECT_EQ(swap_vector(t.machine, 0x60, {0x1234, 0x5678}), before);
    EXPECT_EQ(get_vector(t.machine, 0x60), (FarPointer{0x1234, 0x5678}));
}

TEST(BiosCalls, push_key_reports_a_full_keyboard_buffer) {
    TestMachine t;
    int full = 0;
    for (int i = 0; i < 15; ++i) full += push_key(t.machine, ' ', 0x39);
    EXPECT_EQ(full, 0);
    EXPECT_EQ(push_key(t.machine, ' ', 0x39), 1);
}

TEST(Exit, dos_exit_ends_the_machine_with_the_code) {
    TestMachine t;
    const auto end = t.run([](Program& p) { dos_exit(p.hw, 249); });
    EXPECT_EQ(end.how, How::exit);
    EXPECT_EQ(end.code, 249);
}

}  // namespace
}  // namespace kerfly
