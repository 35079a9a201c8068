#include "app/screenshot.h"

#include <png.h>

#include "sim/board/vga.h"

namespace kerfly::app {

namespace {

constexpr std::uint8_t ATTRIBUTE_MODE_CONTROL = 0x10;
constexpr std::uint8_t MODE_CONTROL_LINE_GRAPHICS = 0x04;
// The characters whose ninth column continues the eighth: box-drawing joins and blocks.
constexpr std::uint8_t LINE_GRAPHICS_FIRST = 0xC0;
constexpr std::uint8_t LINE_GRAPHICS_LAST = 0xDF;

}  // namespace

TextScreenLook text_screen_look(const sim::Vga& vga) {
    const std::uint8_t mode_control = vga.attribute_register(ATTRIBUTE_MODE_CONTROL);
    return {vga.blink_enabled(), (mode_control & MODE_CONTROL_LINE_GRAPHICS) != 0};
}

Picture draw_text_screen(std::span<const std::uint16_t> cells, const VgaFont& font,
                         TextScreenLook look) {
    Picture picture;
    picture.width_px = SCREEN_COLUMNS * VGA_CELL_WIDTH_PX;
    picture.height_px = SCREEN_ROWS * VGA_GLYPH_HEIGHT_PX;
    picture.colours.assign(picture.width_px * picture.height_px, 0);
    const std::size_t shown = std::min(cells.size(), SCREEN_COLUMNS * SCREEN_ROWS);
    for (std::size_t index = 0; index < shown; ++index) {
        const auto character = static_cast<std::uint8_t>(cells[index] & 0xFF);
        const CellColours colours =
            cell_colours(static_cast<std::uint8_t>(cells[index] >> 8), look.blink_enabled);
        const bool extend = look.line_graphics && character >= LINE_GRAPHICS_FIRST &&
                            character <= LINE_GRAPHICS_LAST;
        const std::size_t left = (index % SCREEN_COLUMNS) * VGA_CELL_WIDTH_PX;
        const std::size_t top = (index / SCREEN_COLUMNS) * VGA_GLYPH_HEIGHT_PX;
        for (std::size_t line = 0; line < VGA_GLYPH_HEIGHT_PX; ++line) {
            const std::uint8_t bits = font.glyphs[character][line];
            std::uint8_t* out = &picture.colours[(top + line) * picture.width_px + left];
            for (std::size_t x = 0; x < VGA_GLYPH_WIDTH_PX; ++x) {
                out[x] = (bits & (0x80 >> x)) ? colours.foreground : colours.background;
            }
            out[VGA_GLYPH_WIDTH_PX] =
                extend && (bits & 0x01) ? colours.foreground : colours.background;
        }
    }
    return picture;
}

bool write_png(const Picture& picture, const std::filesystem::path& path, std::string& error) {
    // libpng's simplified interface: no setjmp, and a 16-entry colour map keeps the
    // file small.
    std::array<std::uint8_t, VGA_PALETTE_RGB.size() * 3> colour_map{};
    for (std::size_t i = 0; i < VGA_PALETTE_RGB.size(); ++i) {
        colour_map[i * 3] = static_cast<std::uint8_t>(VGA_PALETTE_RGB[i] >> 16);
        colour_map[i * 3 + 1] = static_cast<std::uint8_t>(VGA_PALETTE_RGB[i] >> 8);
        colour_map[i * 3 + 2] = static_cast<std::uint8_t>(VGA_PALETTE_RGB[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width_px);
    image.height = static_cast<png_uint_32>(picture.height_px);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = VGA_PALETTE_RGB.size();
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.colours.data(),
                                 static_cast<png_int_32>(picture.width_px), colour_map.data())) {
        error = "cannot write " + path.string() + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool write_screenshot(const sim::Vga& vga, const VgaFont& font, const std::filesystem::path& path,
                      std::string& error) {
    const auto cells = vga.text_cells();
    return write_png(draw_text_screen(cells, font, text_screen_look(vga)), path, error);
}

}  // namespace kerfly::app
