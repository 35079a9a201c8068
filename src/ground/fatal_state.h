// What the fatal-error path keeps program-wide: the error box and its texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ground/screen_records.h"

namespace kerfly {

// The widest box that, centred with its shadow, keeps its frame on the screen: a blank
// each side, the frame, and the shadow's column. A longer message is cut there.
constexpr std::size_t ERROR_MESSAGE_CAPACITY = SCREEN_COLUMNS - 5;

constexpr const char* ERROR_BOX_TITLE = " VantrelKerfly Error ";
constexpr const char* PROMPT_EXIT = "PRESS ANY KEY TO EXIT";
constexpr const char* PROMPT_REBOOT = "PRESS ANY KEY TO REBOOT";
constexpr const char* PROMPT_CRISIS = "RESTART SYSTEM WITH CRISIS DISKETTE";

// The lines are hung in when the box is filled: they point into FatalState's buffer.
constexpr TextWindow ERROR_BOX = {
    .width = 23,
    .height = 4,
    .attribute = ATTRIBUTE_WHITE_ON_RED,
    .flags = FRAME_SINGLE | WINDOW_SHADOW | WINDOW_CENTRE_LINES | WINDOW_AUTO_CENTRE};

struct FatalState {
    // Open while its width is non-zero; the width only grows until it is closed.
    TextWindow error_box = ERROR_BOX;
    std::array<char, ERROR_MESSAGE_CAPACITY + 1> message_text{};
    // The text that replaces the table's message, kept whole whether or not a box shows.
    std::string override_text;
};

}  // namespace kerfly
