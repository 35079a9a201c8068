// Finding out which part the board carries: its maker and device IDs.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// The part's maker and device IDs: the module's defaults (/A), the board's own reader,
// or the read-ID sequence of every device row in turn (-28, -29).
void read_flash_id(Program& p);
// The first row whose own read-ID sequence returns its own IDs: maker + 256 * part, or 0.
std::uint16_t read_id_by_table(Program& p, LinearAddress a, LinearAddress b);

}  // namespace kerfly
