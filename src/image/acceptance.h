// Whether this image may replace the BIOS that is running, and the address-line swap
// that the flash and the sums are seen through.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

void set_swap_mask(Program& p);
std::uint32_t detect_swap_mask(Program& p);
// Where the running BIOS's blocks are looked for below 1 MB.
LinearAddress system_rom_base(Program& p);
void check_image_acceptance(Program& p);

}  // namespace kerfly
