// Program-wide values of the BIOS image.
#pragma once

#include <cstdint>

#include "ground/dmi_state.h"
#include "ground/hardware.h"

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
    // Segment word added to every DMI pointer; 0 until the image's is known.
    std::uint16_t dmi_segment = 0;

    // DOS blocks the loads allocated, 0 while none: a second load from the part reuses
    // them rather than allocating again.
    std::uint16_t image_block_segment = 0;
    std::uint16_t read_buffer_segment = 0;
    // State of the built-in flash reader between its calls: the next block, and where
    // the image's first byte lies in the part.
    std::uint16_t block_counter = 0;
    std::uint32_t image_flash_address = 0;

    DmiState dmi;
};

}  // namespace kerfly
