// Program-wide values of the flash engine.
#pragma once

#include <cstdint>

#include "flash/block_plan_state.h"
#include "flash/flash_device.h"

namespace kerfly {

// A timer period lasts at most 4 s on a working clock, under 90 million polls even at
// 45 ns a read (the fastest part listed); this many only pass when the clock stopped.
constexpr std::uint32_t DEFAULT_POLL_CEILING = 1u << 30;

struct FlashState {
    DeviceTable device_table = builtin_device_table();
    std::uint8_t maker_id = 0;
    std::uint8_t part_id = 0;
    std::int16_t device_index = -1;
    // Polls in one timer period that count as a time-out of their own.
    std::uint32_t poll_ceiling = DEFAULT_POLL_CEILING;
    BlockPlanState plan;
};

}  // namespace kerfly
