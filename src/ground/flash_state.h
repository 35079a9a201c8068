// Program-wide values of the flash engine.
#pragma once

#include <cstdint>

#include "ground/block_plan_state.h"
#include "ground/flash_device.h"

namespace kerfly {

// A working clock shows the timers an update every second, and their count of time
// runs ahead of the real time at most fourfold, even at 30 ns a cycle; this much counted
// time with no update seen only passes when the clock has stopped.
constexpr std::uint64_t DEFAULT_SILENT_CLOCK_NS = 6'000'000'000;

struct FlashState {
    DeviceTable device_table = builtin_device_table();
    std::uint8_t maker_id = 0;
    std::uint8_t part_id = 0;
    std::int16_t device_index = -1;
    // Counted time without a clock update that counts as a time-out of its own.
    std::uint64_t silent_clock_ns = DEFAULT_SILENT_CLOCK_NS;
    // Bus cycles to the flash part so far, the timers' measure of the time they take.
    std::uint64_t bus_cycles = 0;
    BlockPlanState plan;
};

}  // namespace kerfly
