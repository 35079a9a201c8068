// Program-wide values of the flash engine.
#pragma once

#include <cstdint>

namespace kerfly {

struct FlashState {
    std::uint8_t maker_id = 0;
    std::uint8_t part_id = 0;
    std::int16_t device_index = -1;
};

}  // namespace kerfly
