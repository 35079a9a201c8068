// Program-wide values of the BIOS image.
#pragma once

#include <cstdint>

#include "image/dmi_state.h"
#include "machine/hardware.h"

namespace kerfly {

struct RomImage {
    LinearAddress base = 0;
    std::uint32_t size = 0;
    std::uint32_t file_length = 0;
};

struct ImageState {
    RomImage rom_image;
    // The image file, opened read-only before flat mode while DOS is still at hand.
    std::uint16_t rom_file_handle = 0;
    bool rom_file_open = false;
    std::uint32_t swap_mask = 0;
    DmiState dmi;
};

}  // namespace kerfly
