// Reading the simulated display back in the console's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/vga.h"
#include "sim/machine/machine.h"

namespace kerfly::testing {

inline std::uint16_t cell_at(sim::Machine& machine, int column, int row) {
    return machine.vga().text_cells()[static_cast<std::size_t>(row * 80 + column)];
}

// The cells of one row from first to last column, inclusive.
inline std::vector<std::uint16_t> cells_of_row(sim::Machine& machine, int row, int first,
                                               int last) {
    const auto cells = machine.vga().text_cells();
    return {cells.begin() + row * 80 + first, cells.begin() + row * 80 + last + 1};
}

inline std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace kerfly::testing
