#include "sim/machine/fast_forward.h"

#include <algorithm>
#include <array>

namespace kerfly::sim {

void FastForward::skip(Source reading, std::uint64_t previous) {
    const std::uint64_t now = clock_.now();
    std::array<std::uint64_t, UNKNOWN> horizon;  // filled up to horizons_.size()
    std::uint64_t earliest = NEVER;              // of every timed device
    std::uint64_t awaited = NEVER;               // of those this wait reads
    for (std::size_t i = 0; i < horizons_.size(); ++i) {
        const std::uint64_t h = horizons_[i]();
        if (h <= now) return;
        horizon[i] = h;
        earliest = std::min(earliest, h);
        // A device the wait reads that will never answer differently on its own: the
        // program is scanning it, or only its own count of reads can end the wait.
        if (read_mask_ & (std::uint64_t{1} << i)) {
            if (h == NEVER) return;
            awaited = std::min(awaited, h);
        }
    }
    if (awaited == NEVER) return;
    // A loop that reads the source every period would have made this read at the first
    // of its times from earliest on: taking that one keeps the loop's phase, and so the
    // virtual time the wait ends at.
    std::uint64_t step = earliest - now;
    if (previous != NEVER && now > previous && now - previous <= PHASE_KEPT_NS) {
        const std::uint64_t period = now - previous;
        step = (step + period - 1) / period * period;
    }
    step = std::min(step, clock_.limit() - now);
    // Whatever changes by the end of the step must be read before the next one.
    pending_ = 0;
    for (std::size_t i = 0; i < horizons_.size(); ++i) {
        if (horizon[i] <= now + step) pending_ |= std::uint64_t{1} << i;
    }
    pending_ &= ~(std::uint64_t{1} << reading);
    skipped_ns_ += step;
    ++skips_;
    clock_.advance(step);
}

}  // namespace kerfly::sim
