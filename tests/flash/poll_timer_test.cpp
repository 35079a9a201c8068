// The time-out of a flash routine: allowances, budgets and the bound for a clock that
// stops.
#include <gtest/gtest.h>

#include "flash/flash_cycles.h"
#include "flash_rig.h"
#include "ground/program.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::FlashRig;
using testing::TestMachine;
using How = sim::RunEnd::How;

// A poll reads an empty bus address (a few hundred nanoseconds, as a flash read would
// take) until the timer gives up; returns the virtual seconds that took.
double seconds_until_failure(TestMachine& t, std::uint16_t budget, std::uint8_t allowed,
                             std::uint32_t& polls) {
    const std::uint64_t before = t.machine.now();
    const auto end = t.run([&](Program& p) {
        PollTimer timer(p, budget, allowed);
        timer.start();
        polls = 1;
        while (flash_read_byte(p, 0xC8000), !timer.poll_failed()) ++polls;
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    return static_cast<double>(t.machine.now() - before) / sim::NS_PER_S;
}

TEST(PollTimer, each_allowed_time_out_lasts_three_to_four_seconds) {
    for (std::uint8_t allowed : {1, 3}) {
        for (std::uint16_t budget : {std::uint16_t{1}, POLL_BUDGET_LONG}) {
            TestMachine t;
            std::uint32_t polls = 0;
            const double s = seconds_until_failure(t, budget, allowed, polls);
            EXPECT_GE(s, 3.0 * allowed) << int(allowed) << " " << budget;
            EXPECT_LE(s, 4.1 * allowed) << int(allowed) << " " << budget;
        }
    }
}

// Cycles to a flash part four times faster than the timers count them: their count runs
// ahead of the time, yet a working clock's updates keep it from ending a time-out early.
TEST(PollTimer, fast_flash_cycles_leave_a_working_clocks_time_out_at_three_to_four_seconds) {
    FlashRig rig("AMD 29F010", [](sim::FlashConfig& f) { f.bus_cycle_ns = 30; });
    double s = 0;
    const auto end = rig.run([&](Program& p) {
        PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
        const std::uint64_t before = rig.now_ns();
        timer.start();
        while (flash_read_byte(p, rig.base()), !timer.poll_failed()) {
        }
        s = static_cast<double>(rig.now_ns() - before) / sim::NS_PER_S;
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_GE(s, 3.0);
    EXPECT_LE(s, 4.1);
}

// With the clock dead, only the timer's own count of the time its cycles, clock looks and
// waits took ends a wait; counting polls alone let one behind a 1 ms delay last 12 days.
TEST(PollTimer, a_clock_dying_mid_run_ends_the_wait_by_the_time_counted) {
    const struct {
        std::uint16_t budget;
        DelayCode wait;
    } cases[] = {{1, 0}, {POLL_BUDGET_LONG, 0}, {1, DELAY_1_MS}, {POLL_BUDGET_LONG, DELAY_6_US}};
    constexpr std::uint64_t DIES_MS = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "budget " << c.budget << ", wait " << c.wait);
        sim::MachineConfig config;
        config.rtc_stops_after_ms = DIES_MS;
        TestMachine t(config);
        double s = 0;
        const auto end = t.run([&](Program& p) {
            PollTimer timer(p, c.budget, ONE_TIMEOUT);
            timer.start();
            while (timer.wait(c.wait), flash_read_byte(p, 0xC8000), !timer.poll_failed()) {
            }
            s = static_cast<double>(t.machine.now()) / sim::NS_PER_S;
        });
        ASSERT_EQ(end.how, How::returned) << end.message;
        // Counted from the last update seen, at 1 s at the latest; the count never runs
        // ahead of a 375 ns cycle, and falls behind it at most 375 / 120 times.
        EXPECT_GE(s, 6.0);
        EXPECT_LE(s, 1.0 + 6.0 * 375 / 120);
    }
}

}  // namespace
}  // namespace kerfly
