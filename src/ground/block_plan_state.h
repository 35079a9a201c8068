// Program-wide values of block programming: the plan in use and the saved regions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ground/block_descriptor.h"

namespace kerfly {

constexpr std::size_t DEFAULT_PLAN_ENTRIES = 8;

// A SAVE entry's copy of the part. Each SAVE entry keeps its own slot in the save area
// for the whole run, so a retry pass restores what the first pass found, never what an
// earlier pass may already have erased.
struct SavedRegion {
    std::size_t entry = 0;
    std::uint32_t flash_start = 0;  // before the address-line swap
    std::uint32_t length = 0;
    LinearAddress slot = 0;
    bool taken = false;
    bool restored = false;  // in this pass
};

struct BlockPlanState {
    std::array<BlockDescriptor, DEFAULT_PLAN_ENTRIES> default_plan{};
    // The plan in use, up to its end entry; the same for every pass.
    std::vector<BlockDescriptor> entries;
    // Which entries a pass performs, and through which device, as settled before the
    // first erase.
    std::vector<bool> performed;
    std::vector<std::int16_t> devices;
    std::vector<SavedRegion> saved;
    // Where each PROGRAM entry reads its bytes; 0 where the entry programs nothing.
    std::vector<LinearAddress> sources;
    // Devices of parts that erase only whole and whose erase this pass has done.
    std::vector<std::int16_t> erased_whole;
    // Entries whose program step ran in this pass.
    std::vector<bool> programmed;
    // A dry run's answers of the board's before-block procedure: the blocks it takes over.
    std::vector<bool> taken_by_board;

    std::uint32_t save_address = 0;
    std::uint32_t save_length = 0;
    // Index in saved of the region a RESTORE entry puts back, while one is pending.
    int pending = -1;
    bool specific_block_seen = false;
    // The last pass ran to its end: the part holds the whole plan.
    bool done = false;
};

}  // namespace kerfly
