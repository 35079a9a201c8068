// Program-wide values of machine access.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct MachineAccess {
    // 1 opens the A20 gate through the keyboard controller when flat mode is entered.
    std::uint8_t legacy_kbc = 1;
    // Real-mode code segment to jump back to after a mode switch.
    std::uint16_t real_code_segment = 0;
    // Set once enter_flat_mode has filled in the code descriptor.
    bool code_descriptor_ready = false;
    // Interrupt 0x24 vector in place before our handler; null until first installed.
    FarPointer saved_critical_error_vector{};
};

}  // namespace kerfly
