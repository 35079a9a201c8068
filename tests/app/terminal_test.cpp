#include "app/terminal.h"

#include <gtest/gtest.h>

#include <array>

#include "app/live_screen.h"

namespace kerfly::app {
namespace {

struct RenderCase {
    std::array<std::uint16_t, 2> cells;
    bool blink_enabled;
    std::string expected;
};

TEST(LiveScreen, renders_cells_in_vga_colours_and_code_page_437_as_utf8) {
    const RenderCase cases[] = {
        // White on blue double frame, then bright white on red 'A': one colour change.
        {{0x1FC9, 0x4F41},
         true,
         "\x1b[1;1H\x1b[0;38;2;255;255;255;48;2;0;0;170m\xE2\x95\x94"
         "\x1b[0;38;2;255;255;255;48;2;170;0;0mA\x1b[0m"},
        // Same attribute twice: the colours are given once. Brown is 0xAA5500.
        {{0x06FB, 0x0610},
         true,
         "\x1b[1;1H\x1b[0;38;2;170;85;0;48;2;0;0;0m\xE2\x88\x9A\xE2\x96\xBA\x1b[0m"},
        // Bit 7 blinks with the dark background, or brightens it when blinking is off.
        {{0x8F20, 0x8F20}, true, "\x1b[1;1H\x1b[0;38;2;255;255;255;48;2;0;0;0;5m  \x1b[0m"},
        {{0x8F20, 0x8F20}, false, "\x1b[1;1H\x1b[0;38;2;255;255;255;48;2;85;85;85m  \x1b[0m"},
    };
    for (const RenderCase& c : cases) {
        EXPECT_EQ(render_terminal(c.cells, 2, c.blink_enabled), c.expected)
            << std::hex << c.cells[0];
    }
}

TEST(LiveScreen, redraws_only_the_rows_that_changed) {
    const std::array<std::uint16_t, 4> before = {0x0741, 0x0742, 0x0743, 0x0744};
    std::array<std::uint16_t, 4> after = before;
    after[3] = 0x0745;
    EXPECT_EQ(render_terminal(after, 2, true, before),
              "\x1b[2;1H\x1b[0;38;2;170;170;170;48;2;0;0;0mCE\x1b[0m");
    EXPECT_EQ(render_terminal(before, 2, true, before), "");
}

TEST(TerminalKeys, name_single_bytes_and_escape_sequences) {
    const std::pair<std::string_view, std::string_view> known[] = {
        {"\r", "Enter"},       {"\x1b", "Esc"},   {"y", "Y"},          {"N", "N"},
        {"\x7f", "Backspace"}, {"\x1b[A", "Up"},  {"\x1bOB", "Down"},  {"\x1bOP", "F1"},
        {"\x1b[11~", "F1"},    {"\x1b[[E", "F5"}, {"\x1b[21~", "F10"}, {"\x1b[3~", "Del"},
    };
    for (const auto& [bytes, name] : known) {
        EXPECT_EQ(terminal_key_name(bytes).value_or("?"), name) << name;
    }
    for (const std::string_view unknown : {"!", "\x1b[1;5A", "\x1b[24~", ""}) {
        EXPECT_FALSE(terminal_key_name(unknown)) << unknown;
    }
}

}  // namespace
}  // namespace kerfly::app
