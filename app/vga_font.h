// The 8x16 character font a screenshot is drawn with: a Linux console font (PSF 1 or
// 2, gzip-compressed or not) as Debian's console-data package installs it, read at run
// time so the picture uses the packaged VGA glyphs rather than a copy of them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kerfly::app {

constexpr std::size_t VGA_GLYPH_WIDTH_PX = 8;
constexpr std::size_t VGA_GLYPH_HEIGHT_PX = 16;

// Where the fonts are looked for, first found wins: Debian's console-data, then the
// names kbd uses on other systems.
extern const std::array<const char*, 4> VGA_FONT_PATHS;

struct VgaFont {
    // By code page 437 byte; one byte a scan line, top first, bit 7 the leftmost pixel.
    std::array<std::array<std::uint8_t, VGA_GLYPH_HEIGHT_PX>, 256> glyphs{};
};

// A font whose Unicode table names a code page 437 character takes that glyph;
// otherwise the glyph at the byte's own position (the PC fonts keep code page 437
// order). Empty with a message when the data is not an 8x16 PSF font.
std::optional<VgaFont> parse_console_font(std::span<const std::uint8_t> data, std::string& error);
std::optional<VgaFont> load_console_font(const std::filesystem::path& path, std::string& error);
std::optional<VgaFont> find_vga_font(std::string& error);

}  // namespace kerfly::app
