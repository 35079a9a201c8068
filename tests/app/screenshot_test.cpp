/*
 * Checks the pictures drawn of the simulated VGA text screen, from single cells up to the files a
 * whole run leaves. The fixture's tests write cells into text memory, draw them to a PNG and
 * decode it again with libpng, then compare pixels with the palette and the font's glyph bits. The
 * font tests give the parser a small handmade font and unusable variants of it, and look at the
 * font found on the host. The series tests go through run_host with a screenshot folder and judge
 * the result by file names and colours.
 */
#include "app/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/screenshot_series.h"
#include "app/vga_font.h"
#include "app/vga_palette.h"
#include "console/key_wait.h"
#include "sim/board/vga.h"
#include "sim/machine/machine.h"
#include "support/temporary_folder.h"

namespace kerfly::app {
namespace {

constexpr std::uint32_t TEXT_BUFFER = 0xB8000;

// Rows are packed without padding, three bytes a pixel: in a picture 720 wide, pixel (1, 2) starts
// at byte (2 * 720 + 1) * 3 = 4323. at() checks no bounds, so callers must stay inside the
// picture.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint32_t at(std::size_t x, std::size_t y) const {
        const std::uint8_t* p = &rgb[(y * width + x) * 3];
        return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
    }
};

Png read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return png;
    }
    // The format has to be set before the size is computed, since PNG_IMAGE_SIZE depends on it:
    // 720 by 400 in RGB takes 864000 bytes.
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
        return png;
    }
    // Set only after decoding succeeds, so a failed read gives a 0 by 0 picture, in which
    // pixels_of counts nothing.
    png.width = image.width;
    png.height = image.height;
    return png;
}

VgaFont installed_font() {
    std::string error;
    auto font = find_vga_font(error);
    // ADD_FAILURE records the failure without stopping, so the fixture can still be built, with a
    // default font.
    if (!font) ADD_FAILURE() << error;
    return font.value_or(VgaFont{});
}

class Screenshot : public ::testing::Test {
  protected:
    void put(std::size_t column, std::uint16_t cell) {
        // A cell is two bytes, the character in the low one and the attribute in the high one;
        // column 2 lies at 0xB8004.
        machine.write16(TEXT_BUFFER + static_cast<std::uint32_t>(column) * 2, cell);
    }
    Png shot() {
        std::string error;
        EXPECT_TRUE(write_screenshot(machine.vga(), font, path, error)) << error;
        return read_png(path);
    }

    sim::Machine machine{sim::MachineConfig{}};
    VgaFont font = installed_font();
    // Must stay ahead of `path`, because members are initialised in the order of their
    // declaration.
    const kerfly::testing::TemporaryFolder folder;
    const std::filesystem::path path = folder / "screen.png";
};

TEST_F(Screenshot, draws_9_by_16_cells_with_glyph_bits_in_foreground_and_background) {
    // Attribute 0x1F is background 1, blue, in the high digit and foreground 0xF, white, in the
    // low one.
    put(0, 0x1FDB);  // full block
    put(1, 0x1F20);  // blank
    put(2, 0x4E41);  // 'A', yellow on red
    put(3, 0x1FCD);  // double horizontal line
    const Png png = shot();
    // 80 columns of 9 pixels and 25 rows of 16. These are ASSERTs because the reads below would
    // run outside a smaller picture.
    ASSERT_EQ(png.width, 720u);
    ASSERT_EQ(png.height, 400u);
    const std::uint32_t white = VGA_PALETTE_RGB[0xF], blue = VGA_PALETTE_RGB[1];
    for (std::size_t y = 0; y < 16; ++y) {
        for (std::size_t x = 0; x < 9; ++x) {
            // 0xDB is a line-graphics character: its ninth column is lit too.
            EXPECT_EQ(png.at(x, y), white) << x << "," << y;
            EXPECT_EQ(png.at(9 + x, y), blue) << x << "," << y;
            // The top bit is the leftmost pixel. A glyph row has eight bits, so for 'A' the ninth
            // column, x = 8, is background.
            const bool bit = x < 8 && (font.glyphs[0x41][y] & (0x80 >> x));
            EXPECT_EQ(png.at(18 + x, y), bit ? VGA_PALETTE_RGB[0xE] : VGA_PALETTE_RGB[4])
                << x << "," << y;
        }
        // A horizontal frame line joins the next cell: the ninth column repeats the eighth.
        EXPECT_EQ(png.at(27 + 8, y), png.at(27 + 7, y)) << y;
    }
    // If both glyphs were the same, the loop above could pass without showing that a letter was
    // drawn.
    EXPECT_NE(font.glyphs[0x41], font.glyphs[0x20]);
}

TEST_F(Screenshot, bit_7_blinks_or_brightens_the_background_as_the_attribute_controller_says) {
    // The character is blank, so pixel (0, 0) shows the background. Attribute 0x8F has background
    // bits 0 and bit 7 set: colour 0 while bit 7 means blinking, colour 8 once it counts as
    // brightness.
    put(0, 0x8F20);
    ASSERT_TRUE(machine.vga().blink_enabled());
    EXPECT_EQ(shot().at(0, 0), VGA_PALETTE_RGB[0]);  // blinking cell, dark background
    Registers r;
    r.ax = 0x1003;  // video service: blink off, bright backgrounds
    r.bx = 0x0000;
    machine.interrupt(0x10, r);
    ASSERT_FALSE(machine.vga().blink_enabled());
    EXPECT_EQ(shot().at(0, 0), VGA_PALETTE_RGB[8]);
}

TEST(ConsoleFont, maps_code_page_437_through_the_unicode_table_and_refuses_other_fonts) {
    // PSF 2: two 8x16 glyphs, the first named U+2588 (full block), the second 'A'.
    std::vector<std::uint8_t> psf2 = {0x72, 0xB5, 0x4A, 0x86, 0,  0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0,
                                      2,    0,    0,    0,    16, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0};
    psf2.insert(psf2.end(), 16, 0xFF);
    psf2.insert(psf2.end(), 16, 0x18);
    // The first three bytes are U+2588 in UTF-8, and 0xFF closes each glyph's list of characters.
    psf2.insert(psf2.end(), {0xE2, 0x96, 0x88, 0xFF, 'A', 0xFF});
    std::string error;
    const auto font = parse_console_font(psf2, error);
    ASSERT_TRUE(font) << error;
    // The table decides the place, not the order in the file: the first glyph lands at 0xDB, the
    // second at 0x41.
    EXPECT_EQ(font->glyphs[0xDB][0], 0xFF);
    EXPECT_EQ(font->glyphs[0x41][15], 0x18);
    EXPECT_EQ(font->glyphs[0x42][0], 0x00);  // neither named nor present: blank

    std::vector<std::uint8_t> cut = psf2;
    // Ends eight bytes into the first glyph, after the 32-byte header.
    cut.resize(40);
    std::vector<std::uint8_t> tall = psf2;  // 8x14
    // Height and bytes per glyph change together; at 8 pixels wide a row is one byte, so the two
    // still agree.
    tall[24] = 14;
    tall[20] = 14;
    const std::vector<std::uint8_t> psf1_8x8 = {0x36, 0x04, 0x00, 0x08};
    const std::vector<std::uint8_t> not_a_font = {'P', 'N', 'G', 0, 0, 0};
    for (const auto& bad : {cut, tall, psf1_8x8, not_a_font}) {
        EXPECT_FALSE(parse_console_font(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ConsoleFont, installed_font_has_the_code_page_437_glyphs) {
    const VgaFont font = installed_font();
    for (const std::uint8_t line : font.glyphs[0xDB]) EXPECT_EQ(line, 0xFF);
    for (const std::uint8_t line : font.glyphs[0x20]) EXPECT_EQ(line, 0x00);
    // Double frame corner 0xC9: its lines reach the cell's right edge.
    EXPECT_EQ(font.glyphs[0xC9][15] & 0x01, 0x00);
    EXPECT_EQ(font.glyphs[0xC9][5] & 0x01, 0x01);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted, the numbered names come in the order of the keys,
    // and "last.png" follows the digits.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t pixels_of(const Png& png, std::uint32_t rgb) {
    std::size_t count = 0;
    for (std::size_t y = 0; y < png.height; ++y) {
        for (std::size_t x = 0; x < png.width; ++x) count += png.at(x, y) == rgb;
    }
    return count;
}

TEST(ScreenshotSeries, keeps_the_screen_each_key_was_pressed_on_in_order_and_the_last_one) {
    const kerfly::testing::TemporaryFolder dir;
    HostOptions o;
    o.disk_dir = dir.path().string();
    o.keys = {"Y", "Esc"};
    o.screenshots_dir = (dir / "shots" / "run").string();  // made with its parent
    o.use_terminal = false;
    // The top left cell's background tells the screens apart; each changes right after
    // its key arrives.
    const auto paint = [](Program& p, std::uint8_t attribute) {
        p.hw.write16(TEXT_BUFFER, static_cast<std::uint16_t>(attribute << 8 | ' '));
    };
    // Each picture must be taken before the body goes on from wait_key: one taken after the next
    // paint would show red, not blue, in the first file.
    run_host(o, [&](Program& p) {
        paint(p, 0x10);
        wait_key(p);
        paint(p, 0x40);
        wait_key(p);
        paint(p, 0x20);
    });
    const std::vector<std::string> expected = {"01-key-Y.png", "02-key-Esc.png", "last.png"};
    ASSERT_EQ(files_in(o.screenshots_dir), expected);
    const std::uint32_t backgrounds[] = {VGA_PALETTE_RGB[1], VGA_PALETTE_RGB[4],
                                         VGA_PALETTE_RGB[2]};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read_png(std::filesystem::path(o.screenshots_dir) / expected[i]).at(0, 0),
                  backgrounds[i])
            << expected[i];
    }
}

TEST(ScreenshotSeries, shows_the_success_box_the_restart_clears_from_the_last_screen) {
    const kerfly::testing::TemporaryFolder dir;
    HostOptions o;
    o.disk_dir = dir.path().string();  // the built-in reference machine's update
    o.screenshots_dir = (dir / "shots").string();
    o.use_terminal = false;
    // No body is passed, so the run is run_host's own program; its pictures are worth checking
    // only if it succeeded.
    ASSERT_EQ(run_host(o), 0);
    ASSERT_EQ(files_in(o.screenshots_dir),
              (std::vector<std::string>{"01-key-Enter.png", "last.png"}));
    const std::uint32_t green = VGA_PALETTE_RGB[2];
    EXPECT_GT(pixels_of(read_png(dir / "shots" / "01-key-Enter.png"), green), 0u);
    // An unreadable file would also count 0 pixels, but read_png has then already recorded a
    // failure.
    EXPECT_EQ(pixels_of(read_png(dir / "shots" / "last.png"), green), 0u);
}

TEST(ScreenshotSeries, a_folder_that_cannot_be_made_or_written_stops_before_the_run) {
    const kerfly::testing::TemporaryFolder dir;
    kerfly::testing::write_file_bytes(dir / "file", "x");
    // The first path is itself a file, and the second would need a file as its parent folder.
    for (const auto& folder : {dir / "file", dir / "file" / "shots"}) {
        HostOptions o;
        o.disk_dir = dir.path().string();
        o.screenshots_dir = folder.string();
        o.use_terminal = false;
        bool ran = false;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_host(o, [&](Program&) { ran = true; }), STATUS_HOST_ERROR) << folder;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ran) << folder;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // message's prefix.
        EXPECT_EQ(said.rfind("kerfly: --screenshots: ", 0), 0u) << said;
        EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace kerfly::app
