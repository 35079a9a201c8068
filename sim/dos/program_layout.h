#pragma once

#include <cstdint>

namespace kerfly::sim {

// Where the program sits in conventional memory, as DOS loaded it.
struct ProgramLayout {
    std::uint16_t psp_segment = 0x1000;
    std::uint16_t code_segment = 0x1010;
    std::uint16_t data_segment = 0x2010;  // 64 KB, shared with the stack
    std::uint16_t end_segment = 0x3010;   // first paragraph after the program
};

}  // namespace kerfly::sim
