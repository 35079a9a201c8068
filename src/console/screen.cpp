#include "console/screen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ground/program.h"
#include "machine/memory.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint8_t INT_VIDEO = 0x10;
constexpr LinearAddress VIDEO_VECTOR_ADDRESS = 0x10 * 4;
constexpr std::uint8_t PRESET_BH = 0x55;  // stays when the BIOS has no EGA/VGA functions
constexpr std::uint8_t DISPLAY_COMBINATION_SUPPORTED = 0x1A;
constexpr std::uint8_t MODE_COLOUR_TEXT = 0x03;
constexpr std::uint8_t MODE_NUMBER_MASK = 0x7F;  // bit 7 reports a mode set without clearing

// CRT controller registers.
constexpr std::uint8_t CRTC_CURSOR_START = 0x0A;
constexpr std::uint8_t CRTC_CURSOR_END = 0x0B;
constexpr std::uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr std::uint8_t CRTC_CURSOR_LOW = 0x0F;
constexpr std::uint8_t CURSOR_START_BELOW_CELL = 0x10;  // scan line 16 of a 16-line cell

constexpr std::uint8_t BLANK = 0x20;
constexpr std::uint16_t CLEARED_CELL = ATTRIBUTE_CLEARED << 8 | BLANK;
// Black character cells laid over whatever background is there.
constexpr std::uint16_t SHADOW_RIGHT = 0x80DB;   // full block
constexpr std::uint16_t SHADOW_BOTTOM = 0x80DF;  // upper half block
constexpr std::uint16_t SHADOW_ERASED = 0x8020;
constexpr std::uint16_t SHADOW_KEEP = 0xF000;

// Per style: top-left, top, top-right, left, interior, right, bottom-left, bottom,
// bottom-right (code page 437).
constexpr std::size_t FRAME_CHARACTERS_PER_STYLE = 9;
constexpr std::array<std::uint8_t, 4 * FRAME_CHARACTERS_PER_STYLE> FRAME_CHARACTERS = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // none
    0xDA, 0xC4, 0xBF, 0xB3, 0x20, 0xB3, 0xC0, 0xC4, 0xD9,  // single line
    0xC9, 0xCD, 0xBB, 0xBA, 0x20, 0xBA, 0xC8, 0xCD, 0xBC,  // double line
    0xDB, 0xDF, 0xDB, 0xDB, 0x20, 0xDB, 0xDB, 0xDC, 0xDB,  // solid blocks
};

// Cell addresses wrap inside the text segment the way a 16-bit offset does, so a
// window partly off the screen writes where the real program would, never wild.
LinearAddress cell_address(const Program& p, int column, int row) {
    const auto offset = static_cast<std::uint16_t>((row * SCREEN_COLUMNS + column) * 2);
    return linear_of(p.console.text_segment, offset);
}

void write_cell(Program& p, int column, int row, std::uint16_t cell) {
    p.hw.write16(cell_address(p, column, row), cell);
}

// Keeps the cell's background, takes character and foreground from the pattern.
void shade_cell(Program& p, int column, int row, std::uint16_t pattern) {
    const LinearAddress a = cell_address(p, column, row);
    const std::uint16_t cell = p.hw.read16(a);
    p.hw.write16(a, static_cast<std::uint16_t>((cell & SHADOW_KEEP) | (pattern & ~SHADOW_KEEP)));
}

int half_rounded_down(int value) {
    return value >= 0 ? value / 2 : -((1 - value) / 2);
}

int text_length(const char* text) {
    return static_cast<int>(std::min<std::size_t>(std::strlen(text), 0xFFFF));
}

Registers video_service(Hardware& hw, std::uint16_t ax, std::uint16_t bx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    hw.interrupt(INT_VIDEO, r);
    return r;
}

void write_crtc(Program& p, std::uint8_t index, std::uint8_t value) {
    p.hw.out8(p.console.crtc_port, index);
    p.hw.out8(static_cast<std::uint16_t>(p.console.crtc_port + 1), value);
}

// Where a line starts inside the drawn width W (cells 0 to W).
int line_start(const TextWindow& w, int row, int length, int width_last, int frame) {
    int start = frame + 1;
    if (row == 0 || (w.flags & WINDOW_CENTRE_LINES)) {
        start = half_rounded_down(width_last - length + 1);
    } else if (w.flags & WINDOW_ALIGN_RIGHT) {
        start = width_last - length - frame;
    }
    return start < 0 || start > width_last ? width_last : start;
}

}  // namespace

bool detect_video(Program& p) {
    Hardware& hw = p.hw;
    if (read_dword_at(hw, VIDEO_VECTOR_ADDRESS) == 0) return false;
    if (high_byte(video_service(hw, 0x1200, 0x5510).bx) == PRESET_BH) return false;
    if (low_byte(video_service(hw, 0x1A00).ax) != DISPLAY_COMBINATION_SUPPORTED) return false;
    if ((p.run.options & OPT_P) == 0) set_text_mode(hw);
    const bool colour =
        (low_byte(video_service(hw, 0x0F00).ax) & MODE_NUMBER_MASK) == MODE_COLOUR_TEXT;
    p.console.text_segment = colour ? TEXT_SEGMENT_COLOUR : TEXT_SEGMENT_MONOCHROME;
    p.console.crtc_port = colour ? CRTC_PORT_COLOUR : CRTC_PORT_MONOCHROME;
    video_service(hw, 0x1003, 0x0000);  // blinking off: bit 7 selects bright backgrounds
    return true;
}

bool setup_status_screen(Program& p) {
    if ((p.run.state & RS_VIDEO) == 0 && detect_video(p)) p.run.state |= RS_VIDEO;
    if ((p.run.state & RS_VIDEO) == 0) return false;
    p.run.state |= RS_SCREEN;
    hide_cursor(p);
    fill_desktop(p, ATTRIBUTE_DESKTOP);
    put_line(p, p.console.product_line);
    put_line(p, p.console.banner_line);
    put_line(p, p.console.empty_status_line);
    open_window(p, p.console.checklist_window);
    return true;
}

void hide_cursor(Program& p) {
    write_crtc(p, CRTC_CURSOR_LOW, 0x00);
    write_crtc(p, CRTC_CURSOR_HIGH, 0x00);
    write_crtc(p, CRTC_CURSOR_START, CURSOR_START_BELOW_CELL);
    write_crtc(p, CRTC_CURSOR_END, 0x00);
}

void fill_desktop(Program& p, std::uint8_t attribute) {
    const std::uint16_t cell = make_word(attribute, BLANK);
    for (int row = 1; row < STATUS_ROW; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) write_cell(p, column, row, cell);
    }
}

void clear_screen(Program& p) {
    if ((p.run.state & RS_VIDEO) == 0) return;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            write_cell(p, column, row, CLEARED_CELL);
        }
    }
}

void put_cell(Program& p, std::uint16_t column, std::uint16_t row, std::uint8_t attribute,
              std::uint8_t character) {
    write_cell(p, column, row, make_word(attribute, character));
}

void put_line(Program& p, std::uint16_t column, std::uint16_t row, std::uint16_t attribute,
              std::uint16_t flags, const char* text) {
    const std::uint8_t a = low_byte(attribute);
    // Every column here lies in 0-79.
    const auto put = [&](int c, std::uint8_t character) {
        put_cell(p, static_cast<std::uint16_t>(c), row, a, character);
    };
    const int length = std::min<int>(text_length(text), SCREEN_COLUMNS);
    int start = column;
    if (flags & LINE_CENTRE) {
        start = (SCREEN_COLUMNS - length) / 2;
    } else if (flags & LINE_RIGHT) {
        start = SCREEN_COLUMNS - length;
    }
    start = std::min(start, SCREEN_COLUMNS - 1);
    const bool clear = (flags & LINE_CLEAR) != 0;
    if (clear) {
        for (int c = 0; c < start; ++c) put(c, BLANK);
    }
    int c = start;
    for (const char* next = text; *next && c < SCREEN_COLUMNS; ++next, ++c) {
        put(c, static_cast<std::uint8_t>(*next));
    }
    if (clear) {
        const int last = row == STATUS_ROW ? TIME_LINE_COLUMN - 1 : SCREEN_COLUMNS - 1;
        for (; c <= last; ++c) put(c, BLANK);
    }
}

void put_line(Program& p, const ScreenLine& line) {
    put_line(p, line.column, line.row, line.attribute, line.flags, line.text);
}

void draw_window(Program& p, TextWindow& w) {
    const int style = w.flags & WINDOW_FRAME_MASK;
    const bool shadow = (w.flags & WINDOW_SHADOW) != 0;
    const int frame = style != FRAME_NONE ? 1 : 0;
    const std::size_t style_first = static_cast<std::size_t>(style) * FRAME_CHARACTERS_PER_STYLE;
    const std::uint8_t attribute = low_byte(w.attribute);
    const bool erasing = attribute == ATTRIBUTE_DESKTOP;
    const std::uint16_t right_shadow = erasing ? SHADOW_ERASED : SHADOW_RIGHT;
    const std::uint16_t bottom_shadow = erasing ? SHADOW_ERASED : SHADOW_BOTTOM;

    if (w.flags & WINDOW_AUTO_CENTRE) {
        const int s = shadow ? 1 : 0;
        w.column = static_cast<std::uint16_t>(half_rounded_down(SCREEN_COLUMNS - s - w.width));
        w.row = static_cast<std::uint16_t>(half_rounded_down(22 - s - w.height) + 2);
    }
    // Drawn area: cells 0 to W of rows 0 to H, frame included.
    const int left = w.column - frame;
    const int top = w.row - frame;
    const int width_last = frame ? w.width + 1 : w.width - 1;
    const int height_last = frame ? w.height + 1 : w.height - 1;

    bool list_ended = false;
    for (int r = 0; r <= height_last; ++r) {
        const char* line = nullptr;
        if (!list_ended) {
            const auto index = static_cast<std::size_t>(r);
            line = index < w.lines.size() ? w.lines[index] : nullptr;
            list_ended = line == nullptr;
        }
        const int start = line ? line_start(w, r, text_length(line), width_last, frame) : 0;
        const std::size_t row_class = r == 0 ? 0 : (r < height_last ? 3 : 6);
        for (int c = 0; c <= width_last; ++c) {
            std::uint8_t character = 0;
            if (line && c >= start && *line) {
                character = static_cast<std::uint8_t>(*line++);
            } else {
                const std::size_t column_class = c == 0 ? 0 : (c < width_last ? 1 : 2);
                character = FRAME_CHARACTERS[style_first + column_class + row_class];
            }
            write_cell(p, left + c, top + r, make_word(attribute, character));
        }
        if (shadow && r > 0) shade_cell(p, left + width_last + 1, top + r, right_shadow);
    }
    if (shadow) {
        for (int c = 1; c <= width_last + 1; ++c) {
            shade_cell(p, left + c, top + height_last + 1, bottom_shadow);
        }
    }
}

void open_window(Program& p, TextWindow& window) {
    close_window(p, window);
    auto& stack = p.console.window_stack;
    const auto empty = std::find(stack.begin(), stack.end(), nullptr);
    *(empty != stack.end() ? empty : stack.end() - 1) = &window;
    draw_window(p, window);
}

void close_window(Program& p, TextWindow& window) {
    auto& stack = p.console.window_stack;
    const auto end = std::find(stack.begin(), stack.end(), nullptr);
    const auto found = std::find(stack.begin(), end, &window);
    if (found == end) return;
    std::copy(found + 1, stack.end(), found);
    stack.back() = nullptr;

    TextWindow erase{window.column, window.row, window.width, window.height, ATTRIBUTE_DESKTOP,
                     window.flags,  {}};
    draw_window(p, erase);
    for (TextWindow* open : stack) {
        if (open == nullptr) break;
        draw_window(p, *open);
    }
}

bool screen_in_use(const Program& p) {
    return (p.run.state & RS_SCREEN) && (p.run.options & OPT_P) == 0;
}

}  // namespace kerfly
