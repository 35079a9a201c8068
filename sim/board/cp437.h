// Code page 437, the character set of the VGA's character generator.
#pragma once

#include <cstdint>

namespace kerfly::sim {

// Unicode text of one code page 437 byte.
const char* cp437_to_utf8(std::uint8_t byte);

}  // namespace kerfly::sim
