// --screenshot: the text screen as a VGA monitor shows it, 720 x 400 pixels (80 x 25
// cells of 9 x 16), in the 16 VGA colours, written as a PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/vga_font.h"
#include "app/vga_palette.h"

namespace kerfly::sim {
class Vga;
}

namespace kerfly::app {

// Text mode's dot clock gives each cell a ninth pixel column after the font's eight.
constexpr std::size_t VGA_CELL_WIDTH_PX = 9;

// What the attribute controller's mode control register says about drawing cells.
struct TextScreenLook {
    bool blink_enabled = true;  // bit 3: else bit 7 of an attribute brightens the background
    bool line_graphics = true;  // bit 2: the ninth column of 0xC0-0xDF repeats the eighth
};

TextScreenLook text_screen_look(const sim::Vga& vga);

// One VGA colour index (0-15) a pixel, rows top first.
struct Picture {
    std::size_t width_px = 0;
    std::size_t height_px = 0;
    std::vector<std::uint8_t> colours;
};

// cells: SCREEN_COLUMNS x SCREEN_ROWS, character low byte, attribute high. Blinking
// cells are drawn in their visible phase.
Picture draw_text_screen(std::span<const std::uint16_t> cells, const VgaFont& font,
                         TextScreenLook look);

bool write_png(const Picture& picture, const std::filesystem::path& path, std::string& error);

bool write_screenshot(const sim::Vga& vga, const VgaFont& font, const std::filesystem::path& path,
                      std::string& error);

}  // namespace kerfly::app
