/*
 * Turns the trace of a flashing run, one JSON event per line, into a single HTML page with SVG
 * timelines and a table of block steps. read_timeline checks the lines and hands them in order to
 * a TimelineReader, which rebuilds phases, block steps, tones, key waits and flash commands from
 * the raw checkpoint codes; finish closes what is still open and gives up the Timeline. chart_page
 * draws that Timeline through Page, once for the whole run and, if the part before the first block
 * step is short, once more for that part alone. The reader keeps its place in the run between
 * events, so they have to arrive in time order. write_chart joins the two halves and deals with
 * the files.
 */
#include "app/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "console/checkpoint.h"
#include "ground/error_table.h"

namespace kerfly::app {

namespace {

using nlohmann::json;

// ---- reading the trace ----

// The steps in the order a block performs them; each begins with its code and ends
// with the next one.
constexpr std::array<const char*, 6> STEP_NAMES = {"save",  "restore", "zero",
                                                   "erase", "program", "verify"};
// Indexes into STEP_NAMES; begin_step treats these two steps as blocks of their own.
constexpr int STEP_SAVE = 0;
constexpr int STEP_RESTORE = 1;

// Relies on the codes alternating begin, end, begin, end in STEP_NAMES order from
// CHECKPOINT_SAVE_BEGIN on. Offset 4 is even and gives 4 / 2 = 2, "zero"; offset 5 is that step's
// end, so the answer here is -1, as it is outside the range.
int step_of_begin(std::uint8_t code) {
    if (code < CHECKPOINT_SAVE_BEGIN || code > CHECKPOINT_VERIFY_END) return -1;
    const int offset = code - CHECKPOINT_SAVE_BEGIN;
    return offset % 2 == 0 ? offset / 2 : -1;
}

// The counterpart for odd offsets: 5 / 2 rounds down to 2, the same index its begin code gives.
int step_of_end(std::uint8_t code) {
    if (code < CHECKPOINT_SAVE_BEGIN || code > CHECKPOINT_VERIFY_END) return -1;
    const int offset = code - CHECKPOINT_SAVE_BEGIN;
    return offset % 2 == 1 ? offset / 2 : -1;
}

// The checkpoints that mark where the run is, outside the block steps: the stretch that
// ends at each, and the one that follows it if the run stops before the next.
struct Milestone {
    CheckpointCode code;
    // Naming the same phase in successive rows is how several checkpoints share one bar, because
    // close_stretch extends a phase whose name repeats.
    const char* ends;
    // Used if the run stops before another milestone arrives; a later milestone names the stretch
    // by its own "ends". After CHECKPOINT_VIDEO_PROBE a stopped run is shown in PHASE_MODULE, yet
    // CHECKPOINT_EARLY_SCREEN still counts the same time as PHASE_START.
    const char* then;
};

// These names are shown in the chart and are also what close_stretch compares to merge stretches,
// so two different phases must not share a text.
constexpr const char* PHASE_START = "Start-up";
constexpr const char* PHASE_MODULE = "Load initialization file";
constexpr const char* PHASE_ENVIRONMENT = "Environment checks";
constexpr const char* PHASE_BACKUP = "Backup system BIOS ROM";
constexpr const char* PHASE_IMAGE = "Load BIOS ROM image";
constexpr const char* PHASE_IMAGE_CHECKS = "Image checks";
constexpr const char* PHASE_IDENTIFY = "Identify flash memory type";
constexpr const char* PHASE_BLOCKS = "Flash memory block";
constexpr const char* PHASE_COMPLETE = "Flash programming complete";
constexpr const char* PHASE_ENDING = "Ending";

constexpr std::array<Milestone, 19> MILESTONES = {{
    {CHECKPOINT_OPTIONS_DONE, PHASE_START, PHASE_START},
    {CHECKPOINT_VIDEO_PROBE, PHASE_START, PHASE_MODULE},
    {CHECKPOINT_EARLY_SCREEN, PHASE_START, PHASE_MODULE},
    {CHECKPOINT_MODULE_READ, PHASE_MODULE, PHASE_MODULE},
    {CHECKPOINT_LATE_SCREEN, PHASE_MODULE, PHASE_MODULE},
    {CHECKPOINT_MODULE_INSTALLED, PHASE_MODULE, PHASE_ENVIRONMENT},
    {CHECKPOINT_CHECKS_PASSED, PHASE_ENVIRONMENT, PHASE_ENVIRONMENT},
    {CHECKPOINT_FLAT_MODE, PHASE_ENVIRONMENT, PHASE_ENVIRONMENT},
    {CHECKPOINT_BACKUP_BEGIN, PHASE_ENVIRONMENT, PHASE_BACKUP},
    {CHECKPOINT_BACKUP_END, PHASE_BACKUP, PHASE_IMAGE},
    {CHECKPOINT_IMAGE_PIECE, PHASE_IMAGE, PHASE_IMAGE},
    {CHECKPOINT_IMAGE_LOADED, PHASE_IMAGE, PHASE_IMAGE_CHECKS},
    {CHECKPOINT_PLATFORM_INIT_BEGIN, PHASE_IMAGE_CHECKS, PHASE_IDENTIFY},
    {CHECKPOINT_PLATFORM_INIT_END, PHASE_IDENTIFY, PHASE_IDENTIFY},
    {CHECKPOINT_PART_IDENTIFIED, PHASE_IDENTIFY, PHASE_BLOCKS},
    {CHECKPOINT_BLOCKS_DONE, PHASE_BLOCKS, PHASE_COMPLETE},
    {CHECKPOINT_FINAL_BOX, PHASE_COMPLETE, PHASE_COMPLETE},
    {CHECKPOINT_KEY_PRESSED, PHASE_COMPLETE, PHASE_ENDING},
    {CHECKPOINT_BACK_TO_DOS, PHASE_ENDING, PHASE_ENDING},
}};

// The pointer goes into the constant table and stays valid; null means the code marks no phase
// boundary, and checkpoint then ignores it.
const Milestone* milestone_of(std::uint8_t code) {
    for (const Milestone& m : MILESTONES) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

// Error numbers -1 to -49 post their low byte.
constexpr std::uint8_t LOWEST_ERROR_CODE = 0xCF;
// The flat-mode switch posts control register 0's low byte (protection on; bits 6 and 7
// are reserved, so at most 0x3F), then these in turn.
constexpr std::uint8_t CR0_LOW_MAX = 0x3F;
// These codes lie above LOWEST_ERROR_CODE, so port80 has to recognise the switch before it looks
// for errors; otherwise 0xF0 would be taken for error 240 - 256 = -16.
constexpr std::uint8_t FLAT_FIRST = 0xF0;
constexpr std::uint8_t FLAT_LAST = 0xF5;
// post_checkpoint writes its code twice, a port cycle apart.
constexpr std::uint64_t REPOST_NS = 10'000;
// Being 64 bits wide, it makes the products with a tone's milliseconds 64 bits wide too.
constexpr std::uint64_t NS_PER_MS = 1'000'000;

// Accepts integers from zero up. A missing field, a text, a fraction such as 5.0 or a negative
// number returns false and leaves out as it was, which number_or relies on.
bool unsigned_field(const json& j, const char* name, std::uint64_t& out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number_integer()) return false;
    // The JSON parser stores non-negative integers as unsigned, so the full 64-bit range is read
    // here without passing through a signed type.
    if (it->is_number_unsigned()) {
        out = it->get<std::uint64_t>();
        return true;
    }
    const auto v = it->get<std::int64_t>();
    if (v < 0) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

// A missing, negative or non-integer field gives the fallback, so a caller cannot tell a missing
// field from a real 0.
std::uint64_t number_or(const json& j, const char* name, std::uint64_t fallback = 0) {
    std::uint64_t v = fallback;
    return unsigned_field(j, name, v) ? v : fallback;
}

// A missing field and one of another type both give an empty string; no event is rejected for
// lacking a text.
std::string text_or(const json& j, const char* name) {
    const auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A state machine over the trace: call event for the lines in order, then finish once, since it
// moves the collected Timeline out of the reader.
class TimelineReader {
  public:
    void event(const json& j, std::uint64_t t, const std::string& ev);
    Timeline finish();

  private:
    void port80(std::uint64_t t, std::uint8_t code);
    void checkpoint(std::uint64_t t, std::uint8_t code);
    void close_stretch(std::uint64_t t, const std::string& name, bool open);
    void begin_step(std::uint64_t t, int step, std::uint8_t code);
    void close_step(std::uint64_t t, bool finished);
    void flash_command(const json& j, std::uint64_t t);
    void postmortem(const json& j, std::uint64_t t);

    Timeline tl_;
    // Where the phase stretch now running began; close_stretch moves it forward to the time of
    // each closing.
    std::uint64_t stretch_begin_ = 0;
    // The name the current stretch gets if a fatal error or the end of the trace cuts it off.
    std::string in_progress_ = PHASE_START;
    // Together with blocks_done_ this frames the part of the run in which codes are read as block
    // steps and board calls can announce a block.
    bool identified_ = false;
    bool blocks_done_ = false;
    // Until this is set, CHECKPOINT_KEY_PRESSED gets no exemption from the error range in port80.
    bool final_box_ = false;
    // 0: before the environment checks passed; 1: the control register byte is next;
    // 2 to 7: FLAT_FIRST and on; 8: the switch is over.
    int flat_state_ = 0;
    // Index into tl_.steps, or -1 when no step is running. An index survives the vector growing,
    // where a pointer would not.
    int open_step_ = -1;
    // Number of the latest block; starting at -1 makes the first one block 0.
    int block_ = -1;
    // Index into STEP_NAMES of the step begun last; it stays set after that step closes, so that
    // the next one can be compared with it.
    int last_step_in_block_ = -1;
    // Plan entry from the board's last call, or -1 before the first. It is kept until another call
    // replaces it, so the later steps of the same block carry it too.
    int next_entry_ = -1;
    // Set by the board's call and cleared by the step that opens the new block.
    bool next_block_forced_ = false;
    // The latest moment at which something was still going on, tones counted to their end; the
    // idle time before a key press is measured from here.
    std::uint64_t activity_end_ = 0;
    // Index into tl_.keys of a press whose end is not known yet, or -1.
    int key_waiting_end_ = -1;
};

// Settles the previous key wait first, then dispatches by event name. An unknown name adds no item
// but still stretches the length and counts as activity.
void TimelineReader::event(const json& j, std::uint64_t t, const std::string& ev) {
    tl_.length = std::max(tl_.length, t);
    // A key's bar runs to the next thing the program does. The ending and the post-mortem are not
    // such activity, so after them the wait stays open and finish closes it.
    if (key_waiting_end_ >= 0 && ev != "end" && ev != "postmortem") {
        tl_.keys[static_cast<std::size_t>(key_waiting_end_)].end =
            std::max(t, tl_.keys[static_cast<std::size_t>(key_waiting_end_)].pressed);
        key_waiting_end_ = -1;
    }
    // When this event's activity is over: its own time, except for a tone.
    std::uint64_t until = t;
    if (ev == "port80") {
        port80(t, static_cast<std::uint8_t>(number_or(j, "code")));
    } else if (ev == "tone") {
        const ChartTone tone{t, static_cast<std::uint32_t>(number_or(j, "hz")),
                             static_cast<std::uint32_t>(number_or(j, "ms"))};
        tl_.tones.push_back(tone);
        // A tone lasts beyond its event: one of 200 ms at 1,000,000,000 ns runs to 1,200,000,000
        // ns, and the length grows with it.
        until = t + tone.ms * NS_PER_MS;
        tl_.length = std::max(tl_.length, until);
    } else if (ev == "key") {
        // The wait begins where earlier activity ended. With a tone sounding until 1.2 s, a press
        // at 5 s has waited since 1.2 s, while a press at 1.1 s falls inside the tone, and the
        // minimum makes its wait start at 1.1 s instead of after the press.
        ChartKey key{std::min(activity_end_, t), t, t, text_or(j, "key"), {}};
        if (const auto it = j.find("screen"); it != j.end() && it->is_array()) {
            for (const json& row : *it) {
                if (row.is_string()) key.screen.push_back(row.get<std::string>());
            }
        }
        tl_.keys.push_back(std::move(key));
        key_waiting_end_ = static_cast<int>(tl_.keys.size()) - 1;
    } else if (ev == "flash") {
        flash_command(j, t);
    } else if (ev == "board_call") {
        const auto words = j.find("words");
        // The first word is the plan entry of the block about to start. It is remembered for
        // begin_step, because the call comes before the block's first checkpoint.
        if (text_or(j, "procedure") == "platform_before_block" && identified_ && !blocks_done_ &&
            words != j.end() && words->is_array() && !words->empty() &&
            words->front().is_number_integer()) {
            next_entry_ = words->front().get<int>();
            next_block_forced_ = true;
        }
    } else if (ev == "postmortem") {
        postmortem(j, t);
    } else if (ev == "end") {
        tl_.ending = ChartEnding{t, text_or(j, "how"), static_cast<int>(number_or(j, "code")),
                                 text_or(j, "message")};
    }
    // Done after the dispatch, so a key event above still saw the activity before it and not its
    // own time.
    activity_end_ = std::max(activity_end_, until);
}

// Sorts a posted byte into repeat, flat-mode switch, fatal error or checkpoint, in that order; the
// ranges overlap, so the order decides the meaning.
void TimelineReader::port80(std::uint64_t t, std::uint8_t code) {
    // A repeat is measured from the code that was kept: the same code 9,000 ns later is dropped,
    // one 12,000 ns later is recorded. The second case matters to begin_step, which counts such
    // codes as portions.
    if (!tl_.codes.empty() && tl_.codes.back().code == code && t - tl_.codes.back().t < REPOST_NS)
        return;
    tl_.codes.push_back({t, code});
    // After a fatal error the codes are still kept for their lane, but they change no phase or
    // step.
    if (tl_.fatal) return;

    // The byte after CHECKPOINT_CHECKS_PASSED may be the control register's. 0x31 is odd and at
    // most 0x3F, so it moves the state to 2; another kind of byte ends the switch and is examined
    // below as an ordinary code.
    if (flat_state_ == 1) {
        const bool cr0 = code <= CR0_LOW_MAX && (code & 1) != 0;
        flat_state_ = cr0 ? 2 : 8;
        if (cr0) return;
    }
    if (flat_state_ >= 2 && flat_state_ < 8) {
        // State 2 expects 0xF0 and state 7 expects 0xF0 + 5 = 0xF5, after which the switch is
        // over. A byte out of sequence ends it early and falls through to the checks below.
        if (code == FLAT_FIRST + (flat_state_ - 2)) {
            flat_state_ = code == FLAT_LAST ? 8 : flat_state_ + 1;
            return;
        }
        flat_state_ = 8;
    }

    // The checkpoint after the final key wait is let through here even if its value lies in the
    // error range, but only once the final box has been seen.
    const bool key_code = code == CHECKPOINT_KEY_PRESSED && final_box_;
    if (code >= LOWEST_ERROR_CODE && !key_code) {
        // Undoes the reduction to a byte: 0xCF is 207 - 256 = -49 and 0xFF is -1.
        tl_.fatal = ChartFatal{t, static_cast<int>(code) - 256};
        close_step(t, false);
        // The phase is left open to mark where the run stopped. finish does not close it again, so
        // it ends at the error and not at the end of the trace.
        close_stretch(t, in_progress_, true);
        return;
    }
    checkpoint(t, code);
}

// While blocks are being flashed, step codes are taken first and leave the phases alone; other
// codes move the run from one phase to the next.
void TimelineReader::checkpoint(std::uint64_t t, std::uint8_t code) {
    if (identified_ && !blocks_done_) {
        if (const int step = step_of_begin(code); step >= 0) {
            begin_step(t, step, code);
            return;
        }
        if (const int step = step_of_end(code); step >= 0) {
            // An end code is one above its begin code. An end that does not match the open step is
            // ignored, so it cannot mark another step as finished.
            if (open_step_ >= 0 && tl_.steps[static_cast<std::size_t>(open_step_)].code + 1 == code)
                close_step(t, true);
            return;
        }
    }
    const Milestone* m = milestone_of(code);
    if (m == nullptr) return;
    // Arms the flat-mode recognition for the very next code, and only once: a repeated checkpoint
    // finds the state past 0.
    if (code == CHECKPOINT_CHECKS_PASSED && flat_state_ == 0) flat_state_ = 1;
    if (code == CHECKPOINT_PART_IDENTIFIED) identified_ = true;
    if (code == CHECKPOINT_BLOCKS_DONE) {
        // A step still open when the blocks are over had no end code, so it is closed as
        // unfinished.
        close_step(t, false);
        blocks_done_ = true;
    }
    if (code == CHECKPOINT_FINAL_BOX) final_box_ = true;
    // The time up to this checkpoint belongs to the phase it ends; the time after it gets a name
    // at the next milestone or, if none comes, from in_progress_.
    close_stretch(t, m->ends, false);
    in_progress_ = m->then;
}

// Ends the running stretch at t and starts the next one there, so phases join without gaps. If the
// last phase has the same name and is closed, it is lengthened instead: two PHASE_START
// checkpoints at 1 ms and 3 ms give one phase from 0 to 3 ms.
void TimelineReader::close_stretch(std::uint64_t t, const std::string& name, bool open) {
    if (!tl_.phases.empty() && tl_.phases.back().name == name && !tl_.phases.back().open) {
        tl_.phases.back().end = t;
        tl_.phases.back().open = open;
    } else {
        tl_.phases.push_back({name, stretch_begin_, t, open});
    }
    stretch_begin_ = t;
}

// Opens a step, or counts one more portion of the step already open, and decides whether a new
// block starts with it.
void TimelineReader::begin_step(std::uint64_t t, int step, std::uint8_t code) {
    if (open_step_ >= 0) {
        ChartStep& s = tl_.steps[static_cast<std::size_t>(open_step_)];
        // Zeroing and programming post their begin code again for every 4 KB.
        if (s.code == code) {
            ++s.portions;
            return;
        }
        // Another step begins although no end code came for the open one, which is therefore
        // closed here as unfinished.
        close_step(t, false);
    }
    // SAVE and RESTORE entries do nothing else; otherwise a block's steps come in order,
    // so one that does not come later starts the next block, as does the board's call.
    const bool single = step == STEP_SAVE || step == STEP_RESTORE;
    const bool last_single =
        last_step_in_block_ == STEP_SAVE || last_step_in_block_ == STEP_RESTORE;
    // Without board calls, save, erase, program, verify, erase give blocks 0, 1, 1, 1, 2: erase
    // follows a single step, program (4) and verify (5) come later in the order, and the last
    // erase (3) is not later than 5.
    if (block_ < 0 || next_block_forced_ || single || last_single || step <= last_step_in_block_) {
        ++block_;
        next_block_forced_ = false;
    }
    ChartStep s;
    s.block = block_;
    // Still -1 if the board has named no entry; the drawing code then leaves the entry out.
    s.entry = next_entry_;
    s.name = STEP_NAMES[static_cast<std::size_t>(step)];
    s.code = code;
    s.begin = t;
    s.end = t;
    tl_.steps.push_back(s);
    // Taken after the push, so it is the index of the step just added.
    open_step_ = static_cast<int>(tl_.steps.size()) - 1;
    last_step_in_block_ = step;
}

// Does nothing when no step is open, so callers may call it without asking first.
void TimelineReader::close_step(std::uint64_t t, bool finished) {
    if (open_step_ < 0) return;
    ChartStep& s = tl_.steps[static_cast<std::size_t>(open_step_)];
    s.end = t;
    s.finished = finished;
    open_step_ = -1;
}

// Books a command twice: in the totals of the open block step, if there is one, and in the list of
// runs drawn in the flash lane.
void TimelineReader::flash_command(const json& j, std::uint64_t t) {
    const std::string command = text_or(j, "cmd");
    const std::string part = text_or(j, "part");
    const auto offset = static_cast<std::uint32_t>(number_or(j, "offset"));
    const std::uint64_t bytes = number_or(j, "bytes");
    const bool unexpected = command == "unexpected";
    // One past the last offset touched: 4096 bytes at 0x1000 give 0x2000. An unexpected write
    // cycle counts as a single offset.
    const std::uint32_t high = offset + static_cast<std::uint32_t>(unexpected ? 1 : bytes);

    if (open_step_ >= 0) {
        ChartStep& s = tl_.steps[static_cast<std::size_t>(open_step_)];
        if (unexpected) {
            ++s.unexpected;
        } else if (command == "erase" || command == "chip-erase") {
            s.bytes_erased += bytes;
        } else if (command == "program" || command == "page-write") {
            s.bytes_programmed += bytes;
        }
        // Commands that cover no bytes leave the step's range alone. The first one that does sets
        // both ends, since a minimum against an unset start would be meaningless.
        if (!unexpected && bytes != 0) {
            s.first_offset = s.touched ? std::min(s.first_offset, offset) : offset;
            s.last_offset = s.touched ? std::max(s.last_offset, high) : high;
            s.touched = true;
        }
    }

    if (!tl_.flash.empty()) {
        ChartFlash& f = tl_.flash.back();
        // Neighbouring commands of the same kind, part and step become one run, which keeps the
        // page small. Three one-byte programs from 0x100 give count 3 and the range 0x100 to
        // 0x103. Only the last run is compared, so alternating commands stay separate.
        if (f.command == command && f.part == part && f.step == open_step_) {
            f.last = t;
            ++f.count;
            f.low = std::min(f.low, offset);
            f.high = std::max(f.high, high);
            f.bytes += bytes;
            return;
        }
    }
    // The expected text comes from the first command of a run; later ones that join it do not
    // change it. Commands outside a block step carry step -1.
    tl_.flash.push_back({part, command, t, t, 1, offset, high, bytes,
                         unexpected ? text_or(j, "expected") : std::string(), open_step_});
}

// Copies the state of the part block by block, skipping array items that are not objects. A later
// post-mortem event replaces an earlier one.
void TimelineReader::postmortem(const json& j, std::uint64_t t) {
    ChartPostmortem pm;
    pm.t = t;
    pm.part = text_or(j, "part");
    pm.boot_code = text_or(j, "boot_code");
    pm.advice = text_or(j, "advice");
    if (const auto it = j.find("blocks"); it != j.end() && it->is_array()) {
        for (const json& b : *it) {
            if (!b.is_object()) continue;
            pm.blocks.push_back({static_cast<int>(number_or(b, "entry")), number_or(b, "flash"),
                                 number_or(b, "bytes"), text_or(b, "state")});
        }
    }
    tl_.postmortem = std::move(pm);
}

Timeline TimelineReader::finish() {
    // Nothing outlasts the machine.
    const std::uint64_t end = tl_.ending ? tl_.ending->t : tl_.length;
    tl_.length = end;
    // After a fatal error port80 has already closed the step and the phase at the time of the
    // error; closing again would add a second open phase.
    if (!tl_.fatal) {
        close_step(end, false);
        close_stretch(end, in_progress_, true);
    }
    // A key with nothing but the ending after it is held to the end of the run.
    if (key_waiting_end_ >= 0) tl_.keys[static_cast<std::size_t>(key_waiting_end_)].end = end;
    // A member is not moved on return by itself; without the explicit move the whole Timeline
    // would be copied.
    return std::move(tl_);
}

// ---- drawing ----

constexpr int WIDTH = 1560;
// The space to the left holds the lane names, which lane_name writes from x 10.
constexpr int PLOT_LEFT = 190;
constexpr int PLOT_RIGHT = WIDTH - 30;
constexpr int LABEL_CHAR_PX = 7;  // of the 12 px labels, about

constexpr int AXIS_Y = 22;
constexpr int PHASE_Y = 34;
constexpr int PHASE_H = 30;
// A row is 4 px higher than its bar, which leaves the gap between rows.
constexpr int STEP_ROW = 22;
constexpr int STEP_H = 18;
constexpr int CODE_H = 32;
constexpr int LANE_ROW = 26;
constexpr int LANE_H = 18;
constexpr int PM_H = 40;

// Indexed like STEP_NAMES, so both arrays must keep the same order. The erase and program colours
// are also used for flash commands and post-mortem states.
constexpr std::array<const char*, 6> STEP_COLOURS = {"#4c7bd9", "#8a63cf", "#8c939b",
                                                     "#e08a1e", "#2e9e4f", "#1a9aa8"};
constexpr const char* FATAL_COLOUR = "#d93025";

// Groups the commands the way flash_command adds up their bytes, so a lane colour matches the step
// whose totals it feeds.
const char* flash_colour(const std::string& command) {
    if (command == "program" || command == "page-write") return STEP_COLOURS[4];
    if (command == "erase" || command == "chip-erase") return STEP_COLOURS[3];
    if (command == "unexpected") return FATAL_COLOUR;
    return "#6b7280";
}

// The legend in chart_page lists the four named states; another state gets the plain grey at the
// end.
const char* state_colour(const std::string& state) {
    if (state == "new") return STEP_COLOURS[4];
    if (state == "unchanged") return "#9aa0a6";
    if (state == "erased") return "#f5f5f5";
    if (state == "torn") return FATAL_COLOUR;
    return "#c0c0c0";
}

// Works character by character, so the ampersand of a replacement is not escaped again. Attributes
// on this page stand in double quotes, which is why a single quote can stay as it is.
std::string escape(std::string_view text) {
    std::string s;
    for (const char c : text) {
        switch (c) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            case '"':
                s += "&quot;";
                break;
            default:
                s += c;
        }
    }
    return s;
}

// The format must hold exactly one conversion for a double; a result beyond 63 characters is cut
// off.
std::string format(const char* f, double v) {
    char text[64];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// Microsecond resolution: 1,500,000 ns becomes "0.001500 s".
std::string seconds(std::uint64_t ns) {
    return format("%.6f s", static_cast<double>(ns) / 1e9);
}

// The subtraction is unsigned, so end must not lie before begin. From 2,500,000 to 4,000,000 ns
// the part in brackets reads 1.500 ms.
std::string span_text(std::uint64_t begin, std::uint64_t end) {
    return seconds(begin) + " to " + seconds(end) + " (" +
           format("%.3f ms", static_cast<double>(end - begin) / 1e6) + ")";
}

// digits is a minimum: 0xF gives 0F with two digits, and larger values simply take more room.
std::string hex(std::uint64_t v, int digits = 2) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(v));
    return text;
}

// The hover text for a code depends on when it was posted as well as on its value. An empty result
// means there is nothing to say, and codes leaves out the colon.
std::string code_meaning(std::uint8_t code, const Timeline& tl, std::uint64_t t) {
    // From the fatal error on, codes are no longer checkpoints, even where their values match one.
    // The first carries the error number and later ones are the alarm.
    if (tl.fatal && t >= tl.fatal->t) {
        return t == tl.fatal->t ? "fatal error " + std::to_string(tl.fatal->error) : "alarm";
    }
    switch (code) {
        case CHECKPOINT_VIDEO_PROBE:
            return "video detection";
        case CHECKPOINT_OPTIONS_DONE:
            return "options processed";
        case CHECKPOINT_EARLY_SCREEN:
            return "early status screen";
        case CHECKPOINT_MODULE_READ:
            return "platform module read";
        case CHECKPOINT_LATE_SCREEN:
            return "status screen up";
        case CHECKPOINT_MODULE_INSTALLED:
            return "platform module installed";
        case CHECKPOINT_BACKUP_BEGIN:
            return "backup begins";
        case CHECKPOINT_BACKUP_END:
            return "backup finished";
        case CHECKPOINT_CHECKS_PASSED:
            return "environment checks passed";
        case CHECKPOINT_FLAT_MODE:
            return "flat addressing on";
        case CHECKPOINT_IMAGE_PIECE:
            return "image piece read";
        case CHECKPOINT_IMAGE_LOADED:
            return "image loaded";
        case CHECKPOINT_PLATFORM_INIT_BEGIN:
            return "platform initialization";
        case CHECKPOINT_PLATFORM_INIT_END:
            return "platform initialized";
        case CHECKPOINT_PART_IDENTIFIED:
            return "flash part identified";
        case CHECKPOINT_BLOCKS_DONE:
            return "all blocks done";
        case CHECKPOINT_FINAL_BOX:
            return "final box";
        case CHECKPOINT_KEY_PRESSED:
            return "after the final key wait";
        case CHECKPOINT_BACK_TO_DOS:
            return "back to DOS";
        default:
            break;
    }
    if (const int step = step_of_begin(code); step >= 0) {
        return std::string(STEP_NAMES[static_cast<std::size_t>(step)]) + " begins";
    }
    if (const int step = step_of_end(code); step >= 0) {
        return std::string(STEP_NAMES[static_cast<std::size_t>(step)]) + " ends";
    }
    if (code >= FLAT_FIRST && code <= FLAT_LAST) return "flat-mode switch";
    return "";
}

// A fatal error counts as failure whatever the ending says, and so does a trace without an end
// event. An ending of a kind not listed here counts as success.
bool failed(const Timeline& tl) {
    if (tl.fatal) return true;
    if (!tl.ending) return true;
    const std::string& how = tl.ending->how;
    return how == "power-loss" || how == "time-limit" || how == "fault" || how == "returned";
}

// Removes spaces at the end only, since those at the start hold the screen's layout. A blank row
// becomes empty, which lets keys skip it.
std::string trimmed(const std::string& row) {
    const auto last = row.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : row.substr(0, last + 1);
}

// One timeline over [from, to] of the run; the whole run has the block steps, the
// ending and the post-mortem too.
class Page {
  public:
    // Works out the vertical layout once, each lane from the one above. Without the six step rows
    // the port lane moves up into their place, from 76 + 132 + 10 = 218 to 76.
    Page(const Timeline& tl, std::uint64_t from, std::uint64_t to, bool whole)
        : tl_(tl), from_(from), to_(std::max(to, from + 1)), whole_(whole) {
        // Pixels per nanosecond: 1340 px over 2 s is 6.7e-7. The range was made at least 1 ns long
        // in the initialiser, so an empty run does not divide by zero.
        scale_ = static_cast<double>(PLOT_RIGHT - PLOT_LEFT) / static_cast<double>(to_ - from_);
        step_y_ = PHASE_Y + PHASE_H + 12;
        code_y_ = whole_ ? step_y_ + 6 * STEP_ROW + 10 : step_y_;
        tone_y_ = code_y_ + CODE_H + 10;
        key_y_ = tone_y_ + LANE_ROW;
        flash_y_ = key_y_ + LANE_ROW;
        end_y_ = flash_y_ + LANE_ROW;
        // The lane for the ending exists on the whole-run chart alone, so the grid lines of the
        // other one stop a row higher.
        bottom_ = whole_ ? end_y_ + LANE_ROW : end_y_;
        pm_y_ = bottom_ + 24;
    }

    std::string svg(const std::string& id);

  private:
    // Both limits count as inside, so a mark without length right on an edge is still drawn.
    bool visible(std::uint64_t begin, std::uint64_t end) const {
        return end >= from_ && begin <= to_;
    }
    double x(std::uint64_t t) const {
        // Clamping cuts a bar that crosses the edge of the chart and keeps the unsigned
        // subtraction below from wrapping. On a chart from 0 to 2 s, 1 s lands at 190 + 670 = 860.
        const std::uint64_t c = std::clamp(t, from_, to_);
        return PLOT_LEFT + static_cast<double>(c - from_) * scale_;
    }
    void rect(double x0, double x1, int y, int h, const std::string& fill,
              const std::string& attributes, const std::string& title);
    void label(double x0, double x1, int y, int h, const std::string& text,
               const std::string& colour = "#ffffff");
    void lane_name(int y, const std::string& name);
    void axis();
    void phases();
    void steps();
    void codes();
    void tones();
    void keys();
    void flash();
    void ending();
    void postmortem();

    // Held by reference, so the Timeline must outlive the Page.
    const Timeline& tl_;
    std::uint64_t from_;
    std::uint64_t to_;
    bool whole_;
    double scale_ = 1;
    int step_y_ = 0;
    int code_y_ = 0;
    int tone_y_ = 0;
    int key_y_ = 0;
    int flash_y_ = 0;
    int end_y_ = 0;
    int bottom_ = 0;
    int pm_y_ = 0;
    // The drawing methods append here in turn and nothing empties it, so a Page is good for one
    // call of svg.
    std::ostringstream out_;
};

// A bar is at least 1 px wide, or short events would vanish on a long run. The title is escaped
// here, but attributes go in as they are: they need a leading space, and the caller escapes the
// values that need it.
void Page::rect(double x0, double x1, int y, int h, const std::string& fill,
                const std::string& attributes, const std::string& title) {
    out_ << "<rect x=\"" << format("%.2f", x0) << "\" y=\"" << y << "\" width=\""
         << format("%.2f", std::max(1.0, x1 - x0)) << "\" height=\"" << h << "\" fill=\"" << fill
         << "\"" << attributes << "><title>" << escape(title) << "</title></rect>\n";
}

void Page::label(double x0, double x1, int y, int h, const std::string& text,
                 const std::string& colour) {
    // Text that would not fit is dropped, and the hover title still tells its content. A two-digit
    // block number needs 2 * 7 + 6 = 20 px.
    if (x1 - x0 < static_cast<double>(text.size() * LABEL_CHAR_PX + 6)) return;
    // Without pointer events the text does not cover the bar beneath it, so hovering over the
    // label still shows the bar's title.
    out_ << "<text x=\"" << format("%.2f", (x0 + x1) / 2) << "\" y=\"" << y + h / 2 + 4
         << "\" text-anchor=\"middle\" fill=\"" << colour << "\" pointer-events=\"none\">"
         << escape(text) << "</text>\n";
}

void Page::lane_name(int y, const std::string& name) {
    out_ << "<text class=\"lane\" x=\"10\" y=\"" << y + 13 << "\">" << escape(name) << "</text>\n";
}

void Page::axis() {
    const double from_s = static_cast<double>(from_) / 1e9;
    const double to_s = static_cast<double>(to_) / 1e9;
    // About a tick every 100 px, at 1, 2 or 5 times a power of ten.
    const double raw = (to_s - from_s) / ((PLOT_RIGHT - PLOT_LEFT) / 100.0);
    double step = 1e-9;
    while (step < raw) {
        if (step * 2 >= raw) {
            step *= 2;
            break;
        }
        if (step * 5 >= raw) {
            step *= 5;
            break;
        }
        step *= 10;
    }
    // The first multiple of the step inside the range. The small allowance keeps a tick that falls
    // exactly on the start from being lost to rounding.
    const auto first = static_cast<long long>(std::ceil(from_s / step - 1e-9));
    // Each tick is computed from its number, so rounding errors do not add up along the axis.
    for (long long i = first; i * step <= to_s + 1e-12; ++i) {
        // The half rounds to the nearest nanosecond, as the conversion to an integer would
        // otherwise cut off.
        const double xs = x(static_cast<std::uint64_t>(static_cast<double>(i) * step * 1e9 + 0.5));
        out_ << "<line class=\"grid\" x1=\"" << format("%.2f", xs) << "\" y1=\"" << AXIS_Y + 4
             << "\" x2=\"" << format("%.2f", xs) << "\" y2=\"" << bottom_ << "\"/>\n";
        out_ << "<text x=\"" << format("%.2f", xs) << "\" y=\"" << AXIS_Y
             << "\" text-anchor=\"middle\">" << format("%g s", static_cast<double>(i) * step)
             << "</text>\n";
    }
    out_ << "<text class=\"lane\" x=\"10\" y=\"" << AXIS_Y << "\">virtual time</text>\n";
}

void Page::phases() {
    lane_name(PHASE_Y + 7, "Phases");
    const bool run_failed = failed(tl_);
    for (std::size_t i = 0; i < tl_.phases.size(); ++i) {
        const ChartPhase& p = tl_.phases[i];
        if (!visible(p.begin, p.end)) continue;
        // A phase is also left open by a run that ended well, simply because it was the last one;
        // it is marked as stopped only when the run failed.
        const bool stopped = p.open && run_failed;
        // Two shades by turns keep neighbouring phases apart.
        const std::string fill = stopped ? "#f4c7c3" : (i % 2 == 0 ? "#d6e2f3" : "#bccde8");
        std::string title = p.name + ": " + span_text(p.begin, p.end);
        if (stopped) title += "; the run stopped here";
        rect(x(p.begin), x(p.end), PHASE_Y, PHASE_H, fill,
             " class=\"phase\" data-phase=\"" + escape(p.name) + "\"", title);
        label(x(p.begin), x(p.end), PHASE_Y, PHASE_H, p.name, "#1f2937");
    }
}

// Draws the rows even where a step did not occur, so their places are the same in different
// charts.
void Page::steps() {
    for (std::size_t k = 0; k < STEP_NAMES.size(); ++k) {
        lane_name(step_y_ + static_cast<int>(k) * STEP_ROW, std::string("Block ") + STEP_NAMES[k]);
    }
    for (const ChartStep& s : tl_.steps) {
        if (!visible(s.begin, s.end)) continue;
        // Finds the row, and with it the colour, from the name. The name must come from
        // STEP_NAMES, as begin_step sees to: for an unknown one k would lie past the end of
        // STEP_COLOURS.
        const auto k = static_cast<std::size_t>(
            std::find(STEP_NAMES.begin(), STEP_NAMES.end(), s.name) - STEP_NAMES.begin());
        const int y = step_y_ + static_cast<int>(k) * STEP_ROW;
        std::string title = "block " + std::to_string(s.block);
        if (s.entry >= 0) title += " (plan entry " + std::to_string(s.entry) + ")";
        title += ", " + s.name + ": " + span_text(s.begin, s.end) + "; checkpoint " + hex(s.code) +
                 (s.finished ? " to " + hex(s.code + 1u) : "");
        if (s.portions > 1) title += ", " + std::to_string(s.portions) + " portions";
        if (s.touched) {
            // last_offset is one past the range, so a step that ended at 0x2000 shows 01FFF.
            // Testing touched first keeps a step without data from showing a range.
            title += "; part offsets " + hex(s.first_offset, 5) + "-" + hex(s.last_offset - 1, 5);
        }
        if (s.bytes_erased != 0) title += ", " + std::to_string(s.bytes_erased) + " bytes erased";
        if (s.bytes_programmed != 0) {
            title += ", " + std::to_string(s.bytes_programmed) + " bytes programmed";
        }
        if (s.unexpected != 0) {
            title += ", " + std::to_string(s.unexpected) + " unexpected write cycles";
        }
        if (!s.finished) title += "; not finished: the run stopped";
        std::string attributes = " class=\"step" + std::string(s.finished ? "" : " unfinished") +
                                 "\" data-block=\"" + std::to_string(s.block) + "\" data-step=\"" +
                                 s.name + "\"";
        if (!s.finished) attributes += " stroke=\"" + std::string(FATAL_COLOUR) + "\"";
        rect(x(s.begin), x(s.end), y, STEP_H, STEP_COLOURS[k], attributes, title);
        label(x(s.begin), x(s.end), y, STEP_H, std::to_string(s.block));
    }
}

// Draws a line for each visible code but a label only where there is room, so a dense burst stays
// readable.
void Page::codes() {
    lane_name(code_y_ + 8, "Port 0x80");
    double label_free = 0;
    for (const ChartCode& c : tl_.codes) {
        if (!visible(c.t, c.t)) continue;
        const double xs = x(c.t);
        const std::string meaning = code_meaning(c.code, tl_, c.t);
        const bool alarm = tl_.fatal && c.t >= tl_.fatal->t;
        out_ << "<line class=\"code\" x1=\"" << format("%.2f", xs) << "\" y1=\"" << code_y_ + 14
             << "\" x2=\"" << format("%.2f", xs) << "\" y2=\"" << code_y_ + CODE_H << "\""
             << (alarm ? " stroke=\"" + std::string(FATAL_COLOUR) + "\"" : "") << "><title>"
             << escape(hex(c.code) + " at " + seconds(c.t) + (meaning.empty() ? "" : ": ") +
                       meaning)
             << "</title></line>\n";
        if (xs >= label_free) {
            out_ << "<text class=\"code-label\" x=\"" << format("%.2f", xs) << "\" y=\""
                 << code_y_ + 10 << "\" text-anchor=\"middle\">" << hex(c.code) << "</text>\n";
            // Reserves two digits and a margin, 2 * 7 + 6 = 20 px; codes nearer than that to the
            // last labelled one show their value on hovering.
            label_free = xs + 2 * LABEL_CHAR_PX + 6;
        }
    }
}

void Page::tones() {
    lane_name(tone_y_, "Tones");
    for (const ChartTone& t : tl_.tones) {
        // Worked out again from the tone itself, so it may lie beyond the end of the run; x then
        // cuts the bar at the chart's edge.
        const std::uint64_t end = t.t + t.ms * NS_PER_MS;
        if (!visible(t.t, end)) continue;
        rect(x(t.t), x(end), tone_y_, LANE_H, t.hz < 200 ? "#a1412b" : "#c9a227", " class=\"tone\"",
             std::to_string(t.hz) + " Hz for " + std::to_string(t.ms) + " ms from " + seconds(t.t));
    }
}

// The hover text carries the screen as it stood at the press, one line per row that is not blank.
void Page::keys() {
    lane_name(key_y_, "Key waits");
    for (const ChartKey& k : tl_.keys) {
        if (!visible(k.begin, k.end)) continue;
        std::string title = "key " + k.key + " pressed at " + seconds(k.pressed) + "; idle " +
                            span_text(k.begin, k.end) + "; the screen then:";
        for (const std::string& row : k.screen) {
            const std::string r = trimmed(row);
            if (!r.empty()) title += "\n" + r;
        }
        rect(x(k.begin), x(k.end), key_y_, LANE_H, "#7e57c2", " class=\"key\"", title);
        // Beside the press, on the side with room.
        const double xs = x(k.pressed);
        // Within 80 px of the right edge the key's name would run off the plot, so it goes to the
        // left of the bar, aligned by its end.
        const bool left = xs > PLOT_RIGHT - 80;
        out_ << "<text x=\"" << format("%.2f", left ? x(k.begin) - 4 : x(k.end) + 4) << "\" y=\""
             << key_y_ + 13 << "\" text-anchor=\"" << (left ? "end" : "start")
             << "\" pointer-events=\"none\">" << escape(k.key) << "</text>\n";
    }
}

// One bar stands for a whole run of like commands as flash_command gathered them; the count and
// the range in the title cover the run.
void Page::flash() {
    lane_name(flash_y_, "Flash commands");
    for (const ChartFlash& f : tl_.flash) {
        if (!visible(f.first, f.last)) continue;
        std::string title = f.command + " x" + std::to_string(f.count) + " on " + f.part + ": " +
                            span_text(f.first, f.last) + "; part offsets " + hex(f.low, 5) + "-" +
                            hex(f.high - 1, 5);
        if (f.bytes != 0) title += ", " + std::to_string(f.bytes) + " bytes";
        if (!f.expected.empty()) title += "; the part waited for " + f.expected;
        rect(x(f.first), x(f.last), flash_y_, LANE_H, flash_colour(f.command), " class=\"flash\"",
             title);
    }
}

// A fatal error and an ending can both be there: the error bar fills the time from the error to
// the end, and the line marks how the machine itself stopped.
void Page::ending() {
    lane_name(end_y_, "Ending");
    if (tl_.fatal) {
        const ChartFatal& f = *tl_.fatal;
        const char* text = error_table_text(static_cast<ErrorNumber>(f.error));
        std::string title = "fatal error " + std::to_string(f.error) + " (" +
                            hex(static_cast<std::uint8_t>(f.error)) + " on port 0x80)";
        // Not every number need have a text in the table; without one the title gives the number
        // alone.
        if (text != nullptr) title += std::string(": ") + text;
        title += "; " + span_text(f.t, tl_.length);
        rect(x(f.t), x(tl_.length), end_y_, LANE_H, FATAL_COLOUR, " class=\"fatal\"", title);
        label(x(f.t), x(tl_.length), end_y_, LANE_H, "error " + std::to_string(f.error));
    }
    if (!tl_.ending) return;
    const ChartEnding& e = *tl_.ending;
    const double xs = x(e.t);
    const std::string colour = failed(tl_) ? FATAL_COLOUR : "#1f2937";
    out_ << "<line class=\"end\" x1=\"" << format("%.2f", xs) << "\" y1=\"" << PHASE_Y << "\" x2=\""
         << format("%.2f", xs) << "\" y2=\"" << bottom_ << "\" stroke=\"" << colour << "\"><title>"
         << escape("ended by " + e.how + " at " + seconds(e.t) + ", exit status " +
                   std::to_string(e.code) + (e.message.empty() ? "" : ": " + e.message))
         << "</title></line>\n";
    const std::string text = e.how + ", exit status " + std::to_string(e.code);
    // Set to the left of its line, because on the whole-run chart the ending lies at the right
    // edge of the plot.
    out_ << "<text class=\"ending\" x=\"" << format("%.2f", xs - 4) << "\" y=\"" << end_y_ + 13
         << "\" text-anchor=\"end\" fill=\"" << colour << "\">" << escape(text) << "</text>\n";
}

// Has a horizontal scale of its own, addresses instead of time, so its bars do not line up with
// the lanes above.
void Page::postmortem() {
    if (!tl_.postmortem || tl_.postmortem->blocks.empty()) return;
    const ChartPostmortem& pm = *tl_.postmortem;
    out_ << "<text class=\"lane\" x=\"10\" y=\"" << pm_y_ - 8 << "\">"
         << escape("Post-mortem: " + pm.part + ", boot code " + pm.boot_code + "; " + pm.advice)
         << "</text>\n";
    lane_name(pm_y_ + PM_H / 2 - 9, "Part, by address");
    // The limits are gathered over the listed blocks, so the trace may give them in whatever order
    // it likes.
    std::uint64_t low = pm.blocks.front().flash;
    std::uint64_t high = low;
    for (const ChartPostmortemBlock& b : pm.blocks) {
        low = std::min(low, b.flash);
        high = std::max(high, b.flash + b.bytes);
    }
    // At least 1, because blocks without any size at a single address would otherwise divide by
    // zero.
    const double span = static_cast<double>(std::max<std::uint64_t>(high - low, 1));
    // The lowest address lands on PLOT_LEFT and the highest on PLOT_RIGHT; for blocks from 0xF0000
    // to 0x100000, 0xF8000 lies in the middle at 860.
    const auto at = [&](std::uint64_t a) {
        return PLOT_LEFT + static_cast<double>(a - low) / span * (PLOT_RIGHT - PLOT_LEFT);
    };
    for (const ChartPostmortemBlock& b : pm.blocks) {
        const double x0 = at(b.flash);
        const double x1 = at(b.flash + b.bytes);
        rect(x0, x1, pm_y_, PM_H, state_colour(b.state),
             " class=\"pm-block\" data-state=\"" + escape(b.state) + "\" stroke=\"#374151\"",
             "plan entry " + std::to_string(b.entry) + ": " + hex(b.flash, 8) + "-" +
                 hex(b.flash + b.bytes - 1, 8) + ", " + std::to_string(b.bytes) + " bytes, " +
                 b.state);
        // The colour for "erased" is nearly white, so its label has to be dark.
        label(x0, x1, pm_y_, PM_H, std::to_string(b.entry) + " " + b.state,
              b.state == "erased" ? "#1f2937" : "#ffffff");
    }
}

std::string Page::svg(const std::string& id) {
    // The same test that postmortem makes before drawing; the two must agree, or the picture would
    // be cut off or have an empty strip below.
    const bool pm = whole_ && tl_.postmortem && !tl_.postmortem->blocks.empty();
    const int height = pm ? pm_y_ + PM_H + 10 : bottom_ + 6;
    out_ << "<svg id=\"" << id << "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << WIDTH
         << "\" height=\"" << height << "\" viewBox=\"0 0 " << WIDTH << " " << height << "\">\n";
    // SVG paints in document order, so the grid comes first and lies behind the bars.
    axis();
    phases();
    if (whole_) steps();
    codes();
    tones();
    keys();
    flash();
    if (whole_) {
        ending();
        postmortem();
    }
    out_ << "</svg>\n";
    return out_.str();
}

// The selectors use the class names written by the drawing methods; renaming one there means
// changing it here. The unfinished class adds the dashed outline whose colour the bar sets itself.
constexpr const char* STYLE =
    "body{font-family:'DejaVu Sans',sans-serif;margin:16px;color:#1f2937;background:#fff}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:15px;margin:8px 0 2px}p{margin:0 0 10px}"
    "svg text{font-size:12px}text.lane{font-weight:bold}text.code-label{font-size:10px}"
    "line.grid{stroke:#e5e7eb}line.code{stroke:#374151}line.end{stroke-width:2}"
    "rect{shape-rendering:crispEdges}rect.unfinished{stroke-width:2;stroke-dasharray:4 2}"
    "rect:hover{opacity:.75}"
    "table{border-collapse:collapse;font-size:12px;margin-top:14px}"
    "td,th{border:1px solid #d1d5db;padding:2px 8px;text-align:right}"
    ".legend span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;"
    "vertical-align:middle}";

// Without an end event it says so and gives the last known time, so a chart of a cut-off trace is
// not mistaken for a complete one.
std::string summary(const Timeline& tl) {
    std::string s;
    if (tl.ending) {
        s = "Ended by " + tl.ending->how + " at " + seconds(tl.ending->t) +
            " of virtual time, exit status " + std::to_string(tl.ending->code);
        if (!tl.ending->message.empty()) s += " (" + tl.ending->message + ")";
    } else {
        s = "The trace stops at " + seconds(tl.length) + " without its end line";
    }
    if (tl.fatal)
        s += "; fatal error " + std::to_string(tl.fatal->error) + " at " + seconds(tl.fatal->t);
    // Several steps share a block, so the count is the highest block number plus one: steps in
    // blocks 0, 1, 1 and 2 make 3 blocks, and no steps make 0.
    std::size_t blocks = 0;
    for (const ChartStep& st : tl.steps)
        blocks = std::max(blocks, static_cast<std::size_t>(st.block) + 1);
    return s + ". " + std::to_string(blocks) + " blocks, " + std::to_string(tl.steps.size()) +
           " block steps. Hover over a bar for its numbers.";
}

}  // namespace

// Stops at the first line that is not an event and returns nothing, so a damaged trace gives no
// partial chart. An empty trace is accepted and gives a Timeline of length 0.
std::optional<Timeline> read_timeline(std::istream& trace, std::string& error) {
    TimelineReader reader;
    std::string line;
    for (std::size_t number = 1; std::getline(trace, line); ++number) {
        // Blank lines are skipped but still counted, so the number in the error is the line's
        // place in the input.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With exceptions turned off, broken JSON comes back as a discarded value. That is not an
        // object, so the check below reports it like a wrong kind of line.
        const json j = json::parse(line, nullptr, false);
        std::uint64_t t = 0;
        const auto ev = j.is_object() ? j.find("ev") : j.end();
        if (!j.is_object() || ev == j.end() || !ev->is_string() || !unsigned_field(j, "t", t)) {
            error = "line " + std::to_string(number) +
                    " is not a trace event (a JSON object with \"t\" and \"ev\")";
            return std::nullopt;
        }
        reader.event(j, t, ev->get<std::string>());
    }
    return reader.finish();
}

// Builds the page in memory with its styles and drawings inline, so the result needs no other
// file.
std::string chart_page(const Timeline& tl, const std::string& title) {
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>" << escape("KERFLY run: " + title) << "</title>\n<style>" << STYLE
         << "</style>\n</head>\n<body>\n<h1>" << escape("KERFLY run: " + title) << "</h1>\n<p>"
         << escape(summary(tl)) << "</p>\n";
    // For an empty run the length is 0 and the Page constructor widens the range to 1 ns.
    page << Page(tl, 0, tl.length, true).svg("timeline");
    page << "<p class=\"legend\">";
    for (std::size_t k = 0; k < STEP_NAMES.size(); ++k) {
        page << "<span style=\"background:" << STEP_COLOURS[k] << "\"></span>" << STEP_NAMES[k];
    }
    // The states appear only in the post-mortem strip, so their colours are explained only when
    // there is one.
    if (tl.postmortem) {
        for (const char* state : {"unchanged", "new", "erased", "torn"}) {
            page << "<span style=\"background:" << state_colour(state)
                 << ";outline:1px solid #374151\"></span>" << state;
        }
    }
    page << "</p>\n";
    // What comes before the first block is short beside the flashing: drawn again on its own.
    if (!tl.steps.empty() && tl.steps.front().begin * 4 < tl.length) {
        // Reached when the first step begins within the first quarter: at 2 s of 10 s, 8 is less
        // than 10 and the second chart is drawn; at 3 s, 12 is not.
        page << "<h2>Up to the first block step</h2>\n"
             << Page(tl, 0, tl.steps.front().begin, false).svg("start");
    }
    page << "<table class=\"steps\">\n<tr><th>block</th><th>entry</th><th>step</th>"
            "<th>begins</th><th>ends</th><th>ms</th><th>erased</th><th>programmed</th></tr>\n";
    // Gives the same figures as the hover texts in a form that can be read and copied; a step
    // without a plan entry leaves that cell empty.
    for (const ChartStep& s : tl.steps) {
        page << "<tr><td>" << s.block << "</td><td>"
             << (s.entry >= 0 ? std::to_string(s.entry) : "") << "</td><td>" << s.name
             << (s.finished ? "" : " (not finished)") << "</td><td>" << seconds(s.begin)
             << "</td><td>" << seconds(s.end) << "</td><td>"
             << format("%.3f", static_cast<double>(s.end - s.begin) / 1e6) << "</td><td>"
             << s.bytes_erased << "</td><td>" << s.bytes_programmed << "</td></tr>\n";
    }
    page << "</table>\n</body>\n</html>\n";
    return page.str();
}

// On failure it returns false and error names the file concerned; a parse error keeps its line
// number behind the path.
bool write_chart(const std::string& trace_path, const std::string& html_path,
                 const std::string& title, std::string& error) {
    std::ifstream trace(trace_path);
    if (!trace) {
        error = "cannot read " + trace_path;
        return false;
    }
    const std::optional<Timeline> tl = read_timeline(trace, error);
    if (!tl) {
        error = trace_path + ": " + error;
        return false;
    }
    // Opened only after the trace has been read in full, so a bad trace leaves an existing chart
    // untouched.
    std::ofstream out(html_path, std::ios::trunc);
    out << chart_page(*tl, title);
    // Closing writes out what is still buffered, so the test after it also catches a failure at
    // the very end, along with a file that could not be opened.
    out.close();
    if (!out) {
        error = "cannot write " + html_path;
        return false;
    }
    return true;
}

}  // namespace kerfly::app
