// Program-wide values of the text-mode console.
#pragma once

#include <cstdint>

namespace kerfly {

struct ConsoleState {
    std::uint16_t checklist_index = 0;
    // Seconds of the last checkpoint's clock read; 0xFF before the first one.
    std::uint8_t last_seconds = 0xFF;
};

}  // namespace kerfly
