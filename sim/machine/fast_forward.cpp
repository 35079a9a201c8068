#include "sim/machine/fast_forward.h"

#include <algorithm>

namespace kerfly::sim {

void FastForward::skip(Source reading, std::uint64_t previous) {
    const std::uint64_t now = clock_.now();
    std::uint64_t earliest = NEVER;  // of every timed device
    std::uint64_t awaited = NEVER;   // of those this wait reads
    std::uint64_t due = 0;           // the sources that change at earliest
    for (std::size_t i = 0; i < horizons_.size(); ++i) {
        const std::uint64_t h = horizons_[i]();
        if (h <= now) return;
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (h < earliest) {
            earliest = h;
            due = bit;
        } else if (h == earliest) {
            due |= bit;
        }
        // A device the wait reads that will never answer differently on its own: the
        // program is scanning it, or only its own count of reads can end the wait.
        if (read_mask_ & bit) {
            if (h == NEVER) return;
            awaited = std::min(awaited, h);
        }
    }
    if (awaited == NEVER) return;
    pending_ = due & ~(std::uint64_t{1} << reading);
    // A loop that reads the source every period would have made this read at the first
    // of its times from earliest on: taking that one keeps the loop's phase, and so the
    // virtual time the wait ends at.
    std::uint64_t step = earliest - now;
    if (previous != NEVER && now > previous && now - previous <= PHASE_KEPT_NS) {
        const std::uint64_t period = now - previous;
        step = (step + period - 1) / period * period;
    }
    step = std::min(step, clock_.limit() - now);
    skipped_ns_ += step;
    ++skips_;
    clock_.advance(step);
}

}  // namespace kerfly::sim
