// Keys a simulated person can press, by name ("Enter", "Esc", "Y", "F1", "Space").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kerfly::sim {

struct KeyStroke {
    std::string name;
    std::uint8_t scan_code = 0;  // set 1 make code
    std::uint8_t character = 0;  // ASCII, 0 for keys without one
};

std::optional<KeyStroke> key_by_name(std::string_view name);
KeyStroke enter_key();

}  // namespace kerfly::sim
