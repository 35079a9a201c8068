// Making the board ready for flashing, and finding out which part it carries.
#pragma once

#include <cstdint>

#include "machine/hardware.h"

namespace kerfly {

struct Program;

// Interrupts off and masked (serial lines open under /remote), then the board's own
// platform_init; NMI off afterwards unless /remote.
void platform_initialize(Program& p);
// The part's maker and device IDs: the module's defaults (/A), the board's own reader,
// or the read-ID sequence of every device row in turn (-28, -29).
void read_flash_id(Program& p);
// The first row whose own read-ID sequence returns its own IDs: maker + 256 * part, or 0.
std::uint16_t read_id_by_table(Program& p, LinearAddress a, LinearAddress b);

}  // namespace kerfly
