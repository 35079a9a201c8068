// Which entries of a plan a pass performs, and through which device: one rule shared by
// the pass itself and the checks made before it.
#pragma once

#include <cstdint>

#include "ground/block_descriptor.h"

namespace kerfly {

struct Program;
struct FlashState;

enum class WalkMode : std::uint8_t { none, normal, compat };

WalkMode walk_mode(const Program& p);

struct EntryChoice {
    bool shown = false;  // its column gets the header digit
    bool performed = false;
    std::int16_t device = -1;
};

// specific_seen is the walk's record of meeting an entry for the given part; a saved
// region that is still pending makes the next RESTORE entry run whatever part it names,
// so nothing saved is left unrestored.
EntryChoice choose_entry(const FlashState& flash, WalkMode mode, const BlockDescriptor& entry,
                         std::uint8_t maker_id, std::uint8_t part_id, bool& specific_seen,
                         bool save_pending);

}  // namespace kerfly
