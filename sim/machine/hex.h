// Hexadecimal text for the machine's messages and trace descriptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kerfly::sim {

inline std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace kerfly::sim
