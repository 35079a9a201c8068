#include "console/checklist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "ground/program.h"

namespace kerfly {

namespace {

constexpr char FULL_BLOCK = static_cast<char>(0xDB);
constexpr char LIGHT_SHADE = static_cast<char>(0xB0);
constexpr std::uint16_t PERCENT_MAX = 99;

// The progress line of a window: its last interior line but one.
void set_progress_line(TextWindow& window, const char* text) {
    if (window.height == 0 || window.height - 1u >= window.lines.size()) return;
    window.lines[window.height - 1u] = text;
}

}  // namespace

char* checklist_line(ConsoleState& console, std::uint16_t index) {
    if (index >= CHECKLIST_LINE_COUNT) return nullptr;
    return console.checklist_text.data() + checklist_line_offset(index);
}

std::uint16_t checklist_line_length(std::uint16_t index) {
    return index < CHECKLIST_LINE_COUNT ? CHECKLIST_LINE_TEXTS[index].length : 0;
}

void set_checklist_character(ConsoleState& console, std::uint16_t index, std::uint16_t position,
                             std::uint8_t character) {
    if (position >= checklist_line_length(index)) return;
    checklist_line(console, index)[position] = static_cast<char>(character);
}

void set_checklist_mark(Program& p, std::uint8_t mark) {
    set_checklist_character(p.console, p.console.checklist_index, MARK_POSITION, mark);
}

void copy_checklist_label(Program& p, std::uint16_t position, const char* label) {
    const std::uint16_t index = p.console.checklist_index;
    const std::uint16_t length = checklist_line_length(index);
    if (position > length) return;
    char* line = checklist_line(p.console, index);
    const std::size_t copied = std::min<std::size_t>(std::strlen(label), length - position);
    std::memcpy(line + position, label, copied);
    line[position + copied] = '\0';
}

void advance_checklist(Program& p, std::uint16_t lines) {
    p.console.checklist_index = static_cast<std::uint16_t>(p.console.checklist_index + lines);
}

void redraw_checklist(Program& p) {
    if (p.run.state & RS_SCREEN) draw_window(p, p.console.checklist_window);
}

void show_progress(Program& p, TextWindow& window, const char* label, std::uint16_t done,
                   std::uint16_t total) {
    if ((p.run.state & RS_SCREEN) == 0) return;
    // The products keep their low 16 bits, as the 16-bit program computes them.
    const std::uint16_t percent =
        total == 0
            ? PERCENT_MAX
            : std::min<std::uint16_t>(static_cast<std::uint16_t>(done * 100) / total, PERCENT_MAX);
    char* text = p.console.progress_text.data();
    const int room = std::clamp(window.width - 2, 0, static_cast<int>(PROGRESS_TEXT_CAPACITY));
    std::snprintf(text, p.console.progress_text.size(), "%2d%% %s ", percent, label);
    const int length = std::min(static_cast<int>(std::strlen(text)), room);
    const int bar = room - length;
    const int filled =
        total == 0 ? bar : std::min(static_cast<std::uint16_t>(bar * done) / total, bar);
    std::fill_n(text + length, filled, FULL_BLOCK);
    std::fill_n(text + length + filled, bar - filled, LIGHT_SHADE);
    text[length + bar] = '\0';
    set_progress_line(window, text);
    draw_window(p, window);
}

void end_progress(Program& p, TextWindow& window) {
    if ((p.run.state & RS_SCREEN) == 0) return;
    set_progress_line(window, "");
    draw_window(p, window);
}

}  // namespace kerfly
