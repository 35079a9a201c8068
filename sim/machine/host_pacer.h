// Pacing against the host's clock while the machine reaches real hardware. Virtual time
// otherwise runs far ahead of the host's (a four-second time-out takes milliseconds), so
// a routine's time-out could end before a real part had the time its data sheet gives.
// Before each cycle to the host's hardware the simulator waits until the host's monotonic
// clock has moved at least as far since power-on as virtual time has. Where the host fell
// behind instead (a slow host file, a long emulated procedure), the gap it opened is kept
// from then on: virtual time is never let catch up, so no interval between two real
// cycles is shorter in host time than in virtual time.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/clock.h"

namespace kerfly::sim {

class HostPacer {
  public:
    struct HostClock {
        std::function<std::uint64_t()> now_ns;                   // monotonic
        std::function<void(std::uint64_t until_ns)> wait_until;  // returns at or after it
    };
    // CLOCK_MONOTONIC; waits of more than a fraction of a millisecond sleep, shorter
    // ones spin, since a sleep overshoots by tens of microseconds and some parts allow
    // no more between the cycles of a command (a page load).
    static HostClock monotonic();

    // Power-on is now, on both clocks.
    explicit HostPacer(const VirtualClock& clock, HostClock host = monotonic());

    // Before a cycle that reaches the host's hardware.
    void hold();

    // Host time spent waiting so far.
    std::uint64_t waited_ns() const { return waited_ns_; }

  private:
    const VirtualClock& clock_;
    HostClock host_;
    std::uint64_t power_on_ns_;
    std::uint64_t lag_ns_ = 0;  // host time since power-on less virtual time; never shrinks
    std::uint64_t waited_ns_ = 0;
};

}  // namespace kerfly::sim
