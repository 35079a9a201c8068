// Waiting for a key, through the BIOS or, once the interrupts may be masked, straight
// from the keyboard controller.
#pragma once

#include <cstdint>

namespace kerfly {

struct Program;

// BIOS path: the character, or the scan code in the high byte for a key without one.
// Keyboard-controller path: the scan code of the key, read as it is released.
std::uint16_t wait_key(Program& p);

}  // namespace kerfly
