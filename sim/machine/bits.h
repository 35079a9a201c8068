// Bit changes on 8-bit registers without the promotion to int that `reg & ~MASK` brings.
#pragma once

#include <cstdint>

namespace kerfly::sim {

constexpr std::uint8_t without_bits(std::uint8_t value, std::uint8_t mask) {
    return static_cast<std::uint8_t>(value & static_cast<std::uint8_t>(~mask));
}

constexpr void clear_bits(std::uint8_t& reg, std::uint8_t mask) {
    reg = without_bits(reg, mask);
}

constexpr void set_bits(std::uint8_t& reg, std::uint8_t mask) {
    reg = static_cast<std::uint8_t>(reg | mask);
}

constexpr void assign_bits(std::uint8_t& reg, std::uint8_t mask, bool on) {
    if (on) {
        set_bits(reg, mask);
    } else {
        clear_bits(reg, mask);
    }
}

}  // namespace kerfly::sim
