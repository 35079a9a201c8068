#include "sim/machine/host_pacer.h"

#include <time.h>

#include <cerrno>

namespace kerfly::sim {

namespace {

constexpr std::uint64_t SPIN_BELOW_NS = 200 * NS_PER_US;

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void wait_until(std::uint64_t until_ns) {
    for (std::uint64_t now = monotonic_ns(); now < until_ns; now = monotonic_ns()) {
        if (until_ns - now <= SPIN_BELOW_NS) continue;
        // Wake early enough to spin the rest.
        const std::uint64_t wake = until_ns - SPIN_BELOW_NS / 2;
        const timespec at{static_cast<time_t>(wake / NS_PER_S), static_cast<long>(wake % NS_PER_S)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
}

}  // namespace

HostPacer::HostClock HostPacer::monotonic() {
    return {monotonic_ns, wait_until};
}

HostPacer::HostPacer(const VirtualClock& clock, HostClock host)
    : clock_(clock), host_(std::move(host)), power_on_ns_(host_.now_ns()) {}

void HostPacer::hold() {
    const std::uint64_t host = host_.now_ns() - power_on_ns_;
    const std::uint64_t virtual_ns = clock_.now();
    if (host >= virtual_ns + lag_ns_) {
        lag_ns_ = host - virtual_ns;
        return;
    }
    const std::uint64_t until = virtual_ns + lag_ns_;
    host_.wait_until(power_on_ns_ + until);
    waited_ns_ += until - host;
}

}  // namespace kerfly::sim
