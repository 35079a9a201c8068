// The records the console draws: single lines and framed windows, with their flags,
// frame styles and the attributes the status screen uses.
#pragma once

#include <array>
#include <cstdint>

namespace kerfly {

constexpr std::uint16_t SCREEN_COLUMNS = 80;
constexpr std::uint16_t SCREEN_ROWS = 25;
constexpr std::uint16_t STATUS_ROW = 24;
// Columns 68 to 79 of the status row hold the checkpoint time line.
constexpr std::uint16_t TIME_LINE_COLUMN = 68;

// ScreenLine flags.
constexpr std::uint16_t LINE_CLEAR = 0x80;  // blank the rest of the row
constexpr std::uint16_t LINE_CENTRE = 0x40;
constexpr std::uint16_t LINE_RIGHT = 0x20;

// TextWindow flags: the frame style in bits 0-1, then the switches.
constexpr std::uint16_t WINDOW_FRAME_MASK = 0x03;
constexpr std::uint16_t FRAME_NONE = 0;
constexpr std::uint16_t FRAME_SINGLE = 1;
constexpr std::uint16_t FRAME_DOUBLE = 2;
constexpr std::uint16_t FRAME_SOLID = 3;
constexpr std::uint16_t WINDOW_SHADOW = 0x04;
constexpr std::uint16_t WINDOW_ALIGN_RIGHT = 0x20;
constexpr std::uint16_t WINDOW_CENTRE_LINES = 0x40;
constexpr std::uint16_t WINDOW_AUTO_CENTRE = 0x100;

// Attribute bytes: background in the high nibble, foreground in the low one (blinking
// is switched off, so 8-F are bright backgrounds).
constexpr std::uint8_t ATTRIBUTE_WHITE_ON_BLUE = 0x1F;
constexpr std::uint8_t ATTRIBUTE_WHITE_ON_GREEN = 0x2F;
constexpr std::uint8_t ATTRIBUTE_WHITE_ON_RED = 0x4F;
constexpr std::uint8_t ATTRIBUTE_CLEARED = 0x07;
// Dark grey on dark grey: the desktop, and the erasing colour of close_window.
constexpr std::uint8_t ATTRIBUTE_DESKTOP = 0x88;

struct ScreenLine {
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    std::uint16_t attribute = 0;  // low byte
    std::uint16_t flags = 0;
    const char* text = "";
};

// Room for one line per row of a full-height framed window plus the ending nullptr.
constexpr std::size_t WINDOW_LINE_CAPACITY = SCREEN_ROWS + 1;

struct TextWindow {
    std::uint16_t column = 0;  // first interior cell; auto-centring rewrites it
    std::uint16_t row = 0;
    std::uint16_t width = 0;   // interior columns
    std::uint16_t height = 0;  // interior rows
    std::uint16_t attribute = 0;
    std::uint16_t flags = 0;
    // From the top border down; the first nullptr ends the list.
    std::array<const char*, WINDOW_LINE_CAPACITY> lines{};
};

}  // namespace kerfly
