// Virtual time in nanoseconds. Every bus and port cycle, every busy device advances it;
// nothing ever waits in host time.
#pragma once

#include <cstdint>

namespace kerfly::sim {

constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint64_t NS_PER_MS = 1000 * NS_PER_US;
constexpr std::uint64_t NS_PER_S = 1000 * NS_PER_MS;

class VirtualClock {
  public:
    explicit VirtualClock(std::uint64_t limit_ns) : limit_ns_(limit_ns) {}

    std::uint64_t now() const { return now_ns_; }
    std::uint64_t limit() const { return limit_ns_; }

    // Throws MachineStop (time limit) when the limit is reached.
    void advance(std::uint64_t ns) {
        now_ns_ += ns;
        if (now_ns_ >= limit_ns_) [[unlikely]]
            limit_reached();
    }

    // Once the machine is off its time limit is spent: the host reading the run's
    // results out of it afterwards (the dry run's plan) is not the program running over.
    void lift_limit() { limit_ns_ = UINT64_MAX; }

  private:
    [[noreturn]] void limit_reached() const;

    std::uint64_t now_ns_ = 0;
    std::uint64_t limit_ns_;
};

}  // namespace kerfly::sim
