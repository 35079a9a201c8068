#include "app/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <iostream>

namespace kerfly::app {

namespace {

// xterm control sequences: alternate screen with the cursor saved (1049), cursor (25),
// auto-wrap (7).
constexpr std::string_view ENTER_ALTERNATE_SCREEN = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
constexpr std::string_view LEAVE_ALTERNATE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// A lone Esc and the start of an escape sequence look alike; the rest of a sequence
// follows within a few milliseconds even over ssh.
constexpr int ESCAPE_SEQUENCE_WAIT_MS = 50;
constexpr std::size_t MAX_ESCAPE_SEQUENCE_BYTES = 8;

struct KeySequence {
    std::string_view bytes;
    std::string_view key;
};

constexpr std::array<KeySequence, 43> KEY_SEQUENCES = {{
    {"\x1b", "Esc"},       {"\r", "Enter"},       {"\n", "Enter"},     {" ", "Space"},
    {"\x7f", "Backspace"}, {"\x08", "Backspace"}, {"\t", "Tab"},       {"\x1b[A", "Up"},
    {"\x1b[B", "Down"},    {"\x1b[C", "Right"},   {"\x1b[D", "Left"},  {"\x1bOA", "Up"},
    {"\x1bOB", "Down"},    {"\x1bOC", "Right"},   {"\x1bOD", "Left"},  {"\x1b[H", "Home"},
    {"\x1b[F", "End"},     {"\x1bOH", "Home"},    {"\x1bOF", "End"},   {"\x1b[1~", "Home"},
    {"\x1b[7~", "Home"},   {"\x1b[4~", "End"},    {"\x1b[8~", "End"},  {"\x1b[3~", "Del"},
    {"\x1bOP", "F1"},      {"\x1bOQ", "F2"},      {"\x1bOR", "F3"},    {"\x1bOS", "F4"},
    {"\x1b[11~", "F1"},    {"\x1b[12~", "F2"},    {"\x1b[13~", "F3"},  {"\x1b[14~", "F4"},
    {"\x1b[[A", "F1"},     {"\x1b[[B", "F2"},     {"\x1b[[C", "F3"},   {"\x1b[[D", "F4"},
    {"\x1b[[E", "F5"},     {"\x1b[15~", "F5"},    {"\x1b[17~", "F6"},  {"\x1b[18~", "F7"},
    {"\x1b[19~", "F8"},    {"\x1b[20~", "F9"},    {"\x1b[21~", "F10"},
}};

// What a signal handler may need to put back; only plain flags and a copy taken
// before they are set.
termios original_input{};
volatile std::sig_atomic_t input_raw = 0;
volatile std::sig_atomic_t alternate_screen = 0;

void write_all(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Only over the default action: an ignored signal stays ignored, and while a run is on
// its own handlers (which stop the run and put the terminal back the usual way) stay.
void install_handlers() {
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            std::signal(s, die_of_signal);
        }
    }
}

// Raw input: key by key, no echo; signals (Ctrl-C) still work.
bool set_input_raw(bool raw) {
    if (raw == static_cast<bool>(input_raw)) return true;
    if (raw) {
        if (tcgetattr(STDIN_FILENO, &original_input) != 0) return false;
        termios changed = original_input;
        changed.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        changed.c_cc[VMIN] = 1;
        changed.c_cc[VTIME] = 0;
        install_handlers();
        input_raw = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &changed);
    } else {
        tcsetattr(STDIN_FILENO, TCSANOW, &original_input);
        input_raw = 0;
    }
    return true;
}

bool byte_within(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

// One key press as the terminal sends it; empty at end of input.
std::optional<std::string> read_key_bytes() {
    char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
    std::string bytes(1, c);
    if (c != '\x1b' || !byte_within(ESCAPE_SEQUENCE_WAIT_MS)) return bytes;
    if (read(STDIN_FILENO, &c, 1) != 1) return bytes;
    bytes += c;
    if (c != '[' && c != 'O') return bytes;
    // Parameters, then a final byte 0x40-0x7E; the Linux console's "ESC [ [" F-keys
    // put one more byte after a second '['.
    while (bytes.size() < MAX_ESCAPE_SEQUENCE_BYTES && byte_within(ESCAPE_SEQUENCE_WAIT_MS) &&
           read(STDIN_FILENO, &c, 1) == 1) {
        bytes += c;
        const bool final_byte = c >= 0x40 && c <= 0x7E;
        if (final_byte && !(bytes == "\x1b[[")) break;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> terminal_key_name(std::string_view bytes) {
    for (const KeySequence& k : KEY_SEQUENCES) {
        if (k.bytes == bytes) return std::string(k.key);
    }
    if (bytes.size() == 1) {
        if (auto key = sim::key_by_name(bytes)) return key->name;
    }
    return std::nullopt;
}

std::optional<sim::KeyStroke> read_terminal_key() {
    const bool was_raw = input_raw;
    if (!set_input_raw(true)) return std::nullopt;
    std::optional<sim::KeyStroke> key;
    while (!key) {
        const auto bytes = read_key_bytes();
        if (!bytes) break;
        if (const auto name = terminal_key_name(*bytes)) key = sim::key_by_name(*name);
    }
    if (!was_raw) set_input_raw(false);
    return key;
}

void begin_alternate_screen() {
    if (alternate_screen) return;
    install_handlers();
    std::cout.flush();
    alternate_screen = 1;
    write_all(ENTER_ALTERNATE_SCREEN);
    if (isatty(STDIN_FILENO)) set_input_raw(true);
}

void end_alternate_screen() {
    if (!alternate_screen) return;
    write_all(LEAVE_ALTERNATE_SCREEN);
    alternate_screen = 0;
    set_input_raw(false);
}

bool alternate_screen_on() {
    return alternate_screen != 0;
}

void write_terminal(std::string_view text) {
    std::cout.flush();
    write_all(text);
}

void die_of_signal(int signal_number) {
    if (alternate_screen) write_all(LEAVE_ALTERNATE_SCREEN);
    if (input_raw) tcsetattr(STDIN_FILENO, TCSANOW, &original_input);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace kerfly::app
