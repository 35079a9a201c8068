// The host terminal: keys read from it, the alternate screen the live display draws
// on. Whatever these change is put back by the matching call and, should the process
// be killed on the way (Ctrl-C, hang-up, kill), by a signal handler before it dies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/board/keys.h"

namespace kerfly::app {

// The key name of what a terminal sends for one key press: a single byte or an
// escape sequence (xterm, VT220 and Linux console forms). Empty for anything else.
std::optional<std::string> terminal_key_name(std::string_view bytes);

// Blocks until the person at the terminal presses a key this machine knows; empty at the
// end of input or when a signal came.
std::optional<sim::KeyStroke> read_terminal_key();

// Switches standard output to the terminal's alternate screen, cursor hidden and
// lines not wrapping, and stops the terminal echoing typed keys over it.
void begin_alternate_screen();
void end_alternate_screen();
bool alternate_screen_on();
// Straight to standard output, unbuffered, after whatever std::cout holds.
void write_terminal(std::string_view text);

// Puts the terminal back as it was and ends the process by the signal, as its default
// action would; safe in a signal handler.
void die_of_signal(int signal_number);

}  // namespace kerfly::app
