// Physical memory below 4 GB from a real-mode program: flat mode, A20 and the
// linear-address operations.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

constexpr LinearAddress linear_of(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<LinearAddress>(segment) * 16 + offset;
}

std::uint8_t read_byte_at(Hardware& hw, LinearAddress a);
std::uint16_t read_word_at(Hardware& hw, LinearAddress a);
std::uint32_t read_dword_at(Hardware& hw, LinearAddress a);

// Copies upward one byte at a time; returns destination + count.
LinearAddress copy_linear(Hardware& hw, LinearAddress destination, LinearAddress source,
                          std::uint32_t count);
// 0 when equal, else count minus the index of the first differing byte.
std::uint32_t compare_linear(Hardware& hw, LinearAddress first, LinearAddress second,
                             std::uint32_t count);
// First occurrence of the NUL-terminated pattern inside the area, or 0.
LinearAddress search_linear(Hardware& hw, LinearAddress area, LinearAddress pattern,
                            std::uint32_t length);

void enter_flat_mode(Program& p);
void leave_flat_mode(Program& p);
// 0 = done or skipped (/L), 1 = the keyboard controller timed out.
int enable_a20_kbc(Program& p);
bool wait_kbc_ready(Hardware& hw);

}  // namespace kerfly
