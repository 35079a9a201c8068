// The 80 x 25 text screen and its 16 colours as 24-bit RGB: the default attribute
// palette (0-5, 0x14, 7, 0x38-0x3F) looked up in the default DAC, whose 6-bit levels
// 0x00, 0x15, 0x2A, 0x3F come out as 0x00, 0x55, 0xAA, 0xFF. Colour 6 is brown (DAC
// entry 0x14), not dark yellow, as on every VGA.
#pragma once

#include <array>
#include <cstdint>

namespace kerfly::app {

constexpr std::size_t SCREEN_COLUMNS = 80;
constexpr std::size_t SCREEN_ROWS = 25;

constexpr std::array<std::uint32_t, 16> VGA_PALETTE_RGB = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Colour indexes of one cell's attribute. With blinking on, bit 7 blinks the cell
// and the background keeps to the 8 dark colours; with it off, bit 7 brightens it.
struct CellColours {
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    bool blinking = false;
};

constexpr CellColours cell_colours(std::uint8_t attribute, bool blink_enabled) {
    const auto foreground = static_cast<std::uint8_t>(attribute & 0x0F);
    if (blink_enabled) {
        return {foreground, static_cast<std::uint8_t>((attribute >> 4) & 0x07),
                (attribute & 0x80) != 0};
    }
    return {foreground, static_cast<std::uint8_t>(attribute >> 4), false};
}

}  // namespace kerfly::app
