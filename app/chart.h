// The run's timeline on the virtual clock, read back from its trace and drawn as a
// self-contained HTML page with one SVG: phases, block steps, port 0x80 codes, tones,
// key waits, flash commands, the ending and, after a failed update, the post-mortem.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kerfly::app {

// A stretch of the run between checkpoints. open: the run stopped inside it.
struct ChartPhase {
    std::string name;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool open = false;
};

// One step of one block: from its begin checkpoint to its end checkpoint.
struct ChartStep {
    int block = 0;          // in the order the run performed them, from 0
    int entry = -1;         // the plan entry, when the board's before-block call named it
    std::string name;       // "save", "restore", "zero", "erase", "program", "verify"
    std::uint8_t code = 0;  // its begin checkpoint
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool finished = false;  // its end checkpoint came
    int portions = 1;       // begin checkpoints posted (one per 4 KB while zeroing or programming)
    // The flash commands the part took meanwhile.
    std::uint64_t bytes_programmed = 0;
    std::uint64_t bytes_erased = 0;
    std::uint32_t first_offset = 0;
    std::uint32_t last_offset = 0;  // one past the last byte touched
    bool touched = false;
    std::uint64_t unexpected = 0;
};

struct ChartCode {
    std::uint64_t t = 0;
    std::uint8_t code = 0;
};

struct ChartTone {
    std::uint64_t t = 0;
    std::uint32_t hz = 0;
    std::uint32_t ms = 0;
};

// The idle stretch around a key press: from the end of what the program did before it
// (a tone still sounding included) to the first thing it did after it.
struct ChartKey {
    std::uint64_t begin = 0;
    std::uint64_t pressed = 0;
    std::uint64_t end = 0;
    std::string key;
    std::vector<std::string> screen;
};

// Flash commands of one kind in a row, within one step.
struct ChartFlash {
    std::string part;
    std::string command;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t count = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;  // one past the highest byte
    std::uint64_t bytes = 0;
    std::string expected;  // "unexpected": what the part waited for, the first time
    int step = -1;
};

struct ChartEnding {
    std::uint64_t t = 0;
    std::string how;
    int code = 0;
    std::string message;
};

// The fatal path: its first checkpoint is the low byte of the error number.
struct ChartFatal {
    std::uint64_t t = 0;
    int error = 0;
};

struct ChartPostmortemBlock {
    int entry = 0;
    std::uint64_t flash = 0;
    std::uint64_t bytes = 0;
    std::string state;
};

struct ChartPostmortem {
    std::uint64_t t = 0;
    std::string part;
    std::vector<ChartPostmortemBlock> blocks;
    std::string boot_code;
    std::string advice;
};

struct Timeline {
    std::vector<ChartPhase> phases;
    std::vector<ChartStep> steps;
    std::vector<ChartCode> codes;  // a code posted twice in a row counts once
    std::vector<ChartTone> tones;
    std::vector<ChartKey> keys;
    std::vector<ChartFlash> flash;
    std::optional<ChartEnding> ending;
    std::optional<ChartFatal> fatal;
    std::optional<ChartPostmortem> postmortem;
    std::uint64_t length = 0;  // the end, or the last moment a trace without one tells of
};

// Empty with a message naming the line when the trace does not read as one.
std::optional<Timeline> read_timeline(std::istream& trace, std::string& error);

// title: shown at the top (the trace's name).
std::string chart_page(const Timeline& timeline, const std::string& title);

// Reads the trace at trace_path and writes the page to html_path.
bool write_chart(const std::string& trace_path, const std::string& html_path,
                 const std::string& title, std::string& error);

}  // namespace kerfly::app
