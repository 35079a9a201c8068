// The status screen: display detection, the desktop, lines and framed windows drawn
// cell by cell into the text buffer, and the stack of open windows.
#pragma once

#include <cstdint>

#include "ground/screen_records.h"

namespace kerfly {

struct Program;

// True when a usable display answers; chooses the text buffer and CRT controller, sets
// mode 3 (unless /P) and switches blinking off.
bool detect_video(Program& p);
// Brings up the desktop, banners, status line and checklist; false without a display.
bool setup_status_screen(Program& p);

void hide_cursor(Program& p);
// Rows 1 to 23 become blanks with the attribute.
void fill_desktop(Program& p, std::uint8_t attribute);
// Grey blanks on black over the whole screen, if there is a display.
void clear_screen(Program& p);
// The status screen is up and /P has not switched it off.
bool screen_in_use(const Program& p);

void put_cell(Program& p, std::uint16_t column, std::uint16_t row, std::uint8_t attribute,
              std::uint8_t character);
void put_line(Program& p, std::uint16_t column, std::uint16_t row, std::uint16_t attribute,
              std::uint16_t flags, const char* text);
void put_line(Program& p, const ScreenLine& line);

void draw_window(Program& p, TextWindow& window);
void open_window(Program& p, TextWindow& window);
void close_window(Program& p, TextWindow& window);

}  // namespace kerfly
