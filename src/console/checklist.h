// The phase checklist: marks, labels and the current line; the progress bar on its
// line 15. The phases carry out the protocol with these few steps.
#pragma once

#include <cstdint>

#include "ground/screen_records.h"

namespace kerfly {

struct ConsoleState;
struct Program;

// Line indexes of checklist_window.
constexpr std::uint16_t CHECKLIST_LINE_PLATFORM = 2;
constexpr std::uint16_t CHECKLIST_LINE_BACKUP = 3;
constexpr std::uint16_t CHECKLIST_LINE_IMAGE = 4;
constexpr std::uint16_t CHECKLIST_LINE_IDENTIFY = 5;
constexpr std::uint16_t CHECKLIST_LINE_BLOCKS = 6;
constexpr std::uint16_t CHECKLIST_LINE_SAVE = 7;  // then restore, zero, erase, program
constexpr std::uint16_t CHECKLIST_LINE_VERIFY = 12;
constexpr std::uint16_t CHECKLIST_LINE_COMPLETE = 13;
constexpr std::uint16_t CHECKLIST_LINE_PROGRESS = 15;

// Character positions inside a line.
constexpr std::uint16_t MARK_POSITION = 5;
constexpr std::uint16_t PLATFORM_LABEL_POSITION = 32;
constexpr std::uint16_t BACKUP_LABEL_POSITION = 30;
constexpr std::uint16_t IMAGE_LABEL_POSITION = 27;
constexpr std::uint16_t BLOCK_GRID_POSITION = 28;  // plus the block index modulo 16

constexpr std::uint8_t MARK_PENDING = 0x20;
constexpr std::uint8_t MARK_ARROW = 0x10;
constexpr std::uint8_t MARK_ACTIVE = 0x11;  // a block's step while it runs
constexpr std::uint8_t MARK_DONE = 0xFB;
constexpr std::uint8_t MARK_SKIPPED = 0x2E;

// A line's buffer and its room (the text's length without the NUL); nullptr and 0 for
// an index past the list.
char* checklist_line(ConsoleState& console, std::uint16_t index);
std::uint16_t checklist_line_length(std::uint16_t index);

// Puts one character into a line; a position outside the line's room is ignored.
void set_checklist_character(ConsoleState& console, std::uint16_t index, std::uint16_t position,
                             std::uint8_t character);
// The mark of the current line (checklist_index).
void set_checklist_mark(Program& p, std::uint8_t mark);
// Copies the label into the current line from the position on; the label's end ends
// the line, and a label longer than the room left is cut there.
void copy_checklist_label(Program& p, std::uint16_t position, const char* label);
void advance_checklist(Program& p, std::uint16_t lines = 1);
// Draws checklist_window again while the status screen is up.
void redraw_checklist(Program& p);

// Line height - 1 of the window becomes "NN% label " and a bar of done/total, in
// 16-bit arithmetic. A total of 0 counts as finished: 99% and a full bar.
void show_progress(Program& p, TextWindow& window, const char* label, std::uint16_t done,
                   std::uint16_t total);
void end_progress(Program& p, TextWindow& window);

}  // namespace kerfly
