// Making the board ready for flashing.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// Interrupts off and masked (serial lines open under /remote), then the board's own
// platform_init; NMI off afterwards unless /remote.
void platform_initialize(Program& p);

}  // namespace kerfly
