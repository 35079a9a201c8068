// Calling the board's own procedures in the platform module.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ground/platform_state.h"

namespace kerfly {

struct Program;

// "platform_init", "platform_exit", ...
const char* procedure_name(Procedure which);

bool has_procedure(const Program& p, Procedure which);

// Far call into the module with 16-bit arguments in the order the procedure takes them
// (the first is pushed last); returns its 16-bit result. The procedure must be present.
// DS, ES, FS and GS hold the program's values again afterwards.
std::uint16_t call_procedure(Program& p, Procedure which,
                             std::initializer_list<std::uint16_t> words);

// A far pointer as two argument words: offset, then segment.
constexpr std::uint16_t far_offset_word(FarPointer at) {
    return at.offset;
}
constexpr std::uint16_t far_segment_word(FarPointer at) {
    return at.segment;
}

}  // namespace kerfly
