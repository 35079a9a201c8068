// Skipping virtual time that nothing can observe. While the program only reads devices
// that are waiting on time (a busy flash part, the real-time clock), the clock moves in
// one step to about the earliest moment any device that changes with time alone can
// answer differently: as if the bus had been slower during the wait. Every cycle still happens
// and costs its time; only the idle stretch between two answers is not simulated cycle
// by cycle.
//
// What keeps the outcome:
// - The step ends at the first read the polling loop would have made anyway at or after
//   the earliest change of any timed device, read in the wait or not (the loop's period
//   measured from the reads, up to 100 us): the wait ends at the same virtual time.
// - Every device that changed by the end of a step is read again before the next step,
//   so the program sees every change it would have seen (the clock's update flag too).
// - A wait that reads a device of unknown timing, or one that will never change on its
//   own (a scan, a part that never completes), or only devices of no timing (delay
//   loops of port reads), is never shortened: those reads measure time.
// - Any write ends the wait, except writing a select register again with its value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "sim/machine/clock.h"

namespace kerfly::sim {

class FastForward {
  public:
    static constexpr std::uint64_t NEVER = ~std::uint64_t{0};
    // When the device's answers can next change with time alone (NEVER when they cannot;
    // now or earlier when they may at any moment).
    using Horizon = std::function<std::uint64_t()>;
    using Source = std::uint8_t;
    // A read of something whose timing nobody stated: it keeps the wait as it is.
    static constexpr Source UNKNOWN = 63;

    explicit FastForward(VirtualClock& clock) : clock_(clock) {}
    FastForward(const FastForward&) = delete;
    FastForward& operator=(const FastForward&) = delete;

    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    // A device that changes with time alone; its reads are then reported with its source.
    Source add_source(Horizon horizon) {
        if (horizons_.size() >= UNKNOWN - 1)
            throw std::logic_error("fast-forward: too many sources");
        horizons_.push_back(std::move(horizon));
        return static_cast<Source>(horizons_.size() - 1);
    }

    // Before a read cycle of a source: may move the clock first.
    void before_read(Source source) {
        if (!enabled_) return;
        const std::uint64_t bit = std::uint64_t{1} << source;
        read_mask_ |= bit;
        pending_ &= ~bit;
        LastRead& last = last_read_[source];
        const std::uint64_t previous = last.wait == wait_ ? last.t_ns : NEVER;
        last = {wait_, clock_.now()};
        if (source == UNKNOWN || (read_mask_ >> UNKNOWN) != 0 || pending_ != 0) return;
        if ((++reads_ & (DECIDE_EVERY - 1)) != 0) return;
        skip(source, previous);
    }
    // A cycle that changes a device: whatever the program waited for, it is doing
    // something else now.
    void wait_over() {
        read_mask_ = 0;
        reads_ = 0;
        ++wait_;
    }

    std::uint64_t skipped_ns() const { return skipped_ns_; }
    std::uint64_t skips() const { return skips_; }

  private:
    // Reads of the wait between two looks at the horizons.
    static constexpr std::uint32_t DECIDE_EVERY = 4;

    // The longest period of a polling loop whose phase a step keeps.
    static constexpr std::uint64_t PHASE_KEPT_NS = 100 * NS_PER_US;

    struct LastRead {
        std::uint64_t wait = ~std::uint64_t{0};
        std::uint64_t t_ns = 0;
    };
    // previous: when this wait last read the source, NEVER if it had not.
    void skip(Source reading, std::uint64_t previous);

    VirtualClock& clock_;
    std::vector<Horizon> horizons_;
    bool enabled_ = false;
    std::uint64_t read_mask_ = 0;  // sources read since the wait began
    std::uint64_t pending_ = 0;    // sources whose change a skip reached, not read since
    std::uint32_t reads_ = 0;
    std::uint64_t wait_ = 0;  // counts the waits, so reads of an earlier one are told apart
    std::array<LastRead, UNKNOWN + 1> last_read_{};
    std::uint64_t skipped_ns_ = 0;
    std::uint64_t skips_ = 0;
};

}  // namespace kerfly::sim
