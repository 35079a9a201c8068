// The one way a failing run ends: the number on port 0x80, a red box, the sounds, and
// an ending chosen by how far the run has got.
#pragma once

#include "ground/run_control.h"

namespace kerfly {

struct Program;

// Never returns: exits to DOS with the number's low byte, reboots after a key, or,
// once the flash part may be half written, sounds the alarm until the power goes.
// An absent or empty override leaves the table's message.
[[noreturn]] void fatal_error(Program& p, ErrorNumber number, const char* override_text = nullptr);

// Fills and opens the error box; returns the number. Number 0 closes nothing and draws
// nothing, it only marks the box as not open.
ErrorNumber show_error_box(Program& p, ErrorNumber number, const char* override_text = nullptr);
void close_error_box(Program& p);

// Seconds the number stays on port 0x80 in each alarm round: long enough to read it.
constexpr std::uint16_t ALARM_PAUSE_DELAY = 0x0401;

}  // namespace kerfly
