// Program-wide values of the platform module.
#pragma once

#include <cstdint>

#include "machine/hardware.h"

namespace kerfly {

struct PlatformState {
    bool loaded = false;
    // Where the module sits in memory, and its block table's offset there (0: none).
    LinearAddress module_buffer = 0;
    std::uint16_t block_table_offset = 0;
};

}  // namespace kerfly
