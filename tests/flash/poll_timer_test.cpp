// The time-out of a flash routine: allowances, budgets and the backstop for a clock
// that stops.
#include <gtest/gtest.h>

#include "flash/flash_cycles.h"
#include "machine/pc_ports.h"
#include "run/program.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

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
        while (p.hw.read8(0xC8000), !timer.poll_failed()) ++polls;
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

// Stopping the oscillator mid-run: no update ever comes, so only the poll count ends
// the wait, and it ends it as the time-outs would.
TEST(PollTimer, a_clock_stopped_mid_run_ends_the_wait_by_the_poll_ceiling) {
    TestMachine t;
    t.program.flash.poll_ceiling = 5000;
    std::uint32_t polls = 0;
    const auto end = t.run([&](Program& p) {
        PollTimer timer(p, 1, 3);
        timer.start();
        p.hw.out8(PORT_CMOS_INDEX, CMOS_STATUS_A);
        p.hw.out8(PORT_CMOS_DATA, 0x70);  // divider held in reset
        polls = 1;
        while (!timer.poll_failed()) ++polls;
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(polls, 3u * 5000u);
}

}  // namespace
}  // namespace kerfly
