#include "app/live_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "app/terminal.h"
#include "app/vga_palette.h"
#include "sim/board/cp437.h"
#include "sim/board/vga.h"

namespace kerfly::app {

namespace {

void append_rgb(std::string& out, std::uint8_t colour) {
    const std::uint32_t rgb = VGA_PALETTE_RGB[colour];
    out += std::to_string((rgb >> 16) & 0xFF);
    out += ';';
    out += std::to_string((rgb >> 8) & 0xFF);
    out += ';';
    out += std::to_string(rgb & 0xFF);
}

// Select Graphic Rendition: reset, then foreground, background and blink.
void append_colours(std::string& out, const CellColours& colours) {
    out += "\x1b[0;38;2;";
    append_rgb(out, colours.foreground);
    out += ";48;2;";
    append_rgb(out, colours.background);
    if (colours.blinking) out += ";5";
    out += 'm';
}

// The terminal's rows and columns; 0 when it does not say.
std::pair<std::size_t, std::size_t> terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {0, 0};
    return {size.ws_row, size.ws_col};
}

}  // namespace

std::string render_terminal(std::span<const std::uint16_t> cells, std::size_t columns,
                            bool blink_enabled, std::span<const std::uint16_t> shown) {
    std::string out;
    const std::size_t rows = columns ? cells.size() / columns : 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const auto line = cells.subspan(row * columns, columns);
        if (shown.size() == cells.size() &&
            std::equal(line.begin(), line.end(), shown.begin() + row * columns)) {
            continue;
        }
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        int attribute = -1;
        for (const std::uint16_t cell : line) {
            if ((cell >> 8) != attribute) {
                attribute = cell >> 8;
                append_colours(out,
                               cell_colours(static_cast<std::uint8_t>(attribute), blink_enabled));
            }
            out += sim::cp437_to_utf8(static_cast<std::uint8_t>(cell & 0xFF));
        }
    }
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

LiveScreen::LiveScreen(sim::Machine& machine, const RunState& state)
    : machine_(machine), state_(state) {}

LiveScreen::~LiveScreen() {
    finish();
}

void LiveScreen::draw() {
    if (finished_ || !(state_ & RS_SCREEN)) return;
    const auto cells = machine_.vga().text_cells();
    const bool blink = machine_.vga().blink_enabled();
    if (!drawn_) begin_alternate_screen();
    // A change of blink mode recolours every cell with bit 7 set, and a resized
    // terminal may have lost or uncovered rows: draw them all. Rows below the
    // terminal's last would pile up on it.
    const auto size = terminal_size();
    const bool redraw_all = !drawn_ || blink != shown_blink_ || size != terminal_size_;
    const std::size_t rows = size.first ? std::min(size.first, SCREEN_ROWS) : SCREEN_ROWS;
    const std::size_t visible = rows * SCREEN_COLUMNS;
    std::string frame = redraw_all && drawn_ ? "\x1b[0m\x1b[2J" : "";
    frame +=
        render_terminal(std::span<const std::uint16_t>{cells}.first(visible), SCREEN_COLUMNS, blink,
                        redraw_all ? std::span<const std::uint16_t>{}
                                   : std::span<const std::uint16_t>{shown_}.first(visible));
    if (!frame.empty()) write_terminal(frame);
    shown_ = cells;
    shown_blink_ = blink;
    terminal_size_ = size;
    drawn_ = true;
    last_draw_ = std::chrono::steady_clock::now();
}

void LiveScreen::key(std::uint64_t, const sim::KeyStroke&) {
    draw();
}

void LiveScreen::heartbeat(std::uint64_t) {
    if (finished_ || !(state_ & RS_SCREEN)) return;
    if (std::chrono::steady_clock::now() - last_draw_ < REDRAW_INTERVAL) return;
    draw();
}

void LiveScreen::show() {
    draw();
}

void LiveScreen::write_output(std::string_view text) {
    if ((state_ & RS_SCREEN) && !finished_) {
        held_output_.append(text);
        return;
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void LiveScreen::finish() {
    if (finished_) return;
    draw();
    finished_ = true;
    if (drawn_) end_alternate_screen();
    std::cout.write(held_output_.data(), static_cast<std::streamsize>(held_output_.size()));
    std::cout.flush();
    held_output_.clear();
}

}  // namespace kerfly::app
