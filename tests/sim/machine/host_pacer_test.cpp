#include "sim/machine/host_pacer.h"

#include <gtest/gtest.h>

namespace kerfly::sim {
namespace {

// A host clock the test moves; a wait moves it to the moment waited for.
struct FakeHost {
    std::uint64_t now = 7'000'000;
    HostPacer::HostClock clock() {
        return {[this] { return now; }, [this](std::uint64_t until) { now = until; }};
    }
};

TEST(HostPacer, virtual_time_never_runs_ahead_of_the_host_and_never_catches_up_on_it) {
    struct Step {
        const char* what;
        std::uint64_t virtual_ns;     // virtual time at the cycle
        std::uint64_t host_moved_ns;  // host time that passed since the last one
        std::uint64_t host_after_ns;  // host time since power-on once the cycle may go
    };
    const Step steps[] = {
        {"virtual time ahead: the host waits for it", 3 * NS_PER_MS, 1 * NS_PER_MS, 3 * NS_PER_MS},
        {"the host fell behind (a slow file)", 3 * NS_PER_MS, 10 * NS_PER_MS, 13 * NS_PER_MS},
        // 4 ms of virtual time must be 4 ms of host time, though virtual time is behind.
        {"virtual time may not make up the gap", 7 * NS_PER_MS, 1 * NS_PER_MS, 17 * NS_PER_MS},
        {"the host ahead by more than the gap", 8 * NS_PER_MS, 5 * NS_PER_MS, 22 * NS_PER_MS},
        {"the wider gap is kept from then on", 20 * NS_PER_MS, 0, 34 * NS_PER_MS},
    };
    VirtualClock clock(NS_PER_S);
    FakeHost host;
    const std::uint64_t power_on = host.now;
    HostPacer pacer(clock, host.clock());
    for (const Step& s : steps) {
        clock.advance(s.virtual_ns - clock.now());
        host.now += s.host_moved_ns;
        pacer.hold();
        EXPECT_EQ(host.now - power_on, s.host_after_ns) << s.what;
    }
    EXPECT_EQ(pacer.waited_ns(), (2 + 3 + 12) * NS_PER_MS);
}

}  // namespace
}  // namespace kerfly::sim
