// What every flash routine is built from: single bus cycles at the part, the unlock
// sequences, the blank check, fault recording, and the clock-bounded poll timer.
#pragma once

#include <cstdint>

#include "ground/hardware.h"
#include "machine/services.h"

namespace kerfly {

struct Program;

std::uint8_t flash_read_byte(Program& p, LinearAddress a);
void flash_write_byte(Program& p, LinearAddress a, std::uint8_t value);
std::uint16_t flash_read_word(Program& p, LinearAddress a);
void flash_write_word(Program& p, LinearAddress a, std::uint16_t value);

// Commands go to offsets from the 64 KB-aligned base of the address being written.
constexpr LinearAddress command_base(LinearAddress a) {
    return a & 0xFFFF0000u;
}

// The two unlock offsets of a routine: AA goes to first, 55 to second, the command to
// first again.
struct CommandOffsets {
    std::uint32_t first;
    std::uint32_t second;
};
constexpr CommandOffsets OFFSETS_STANDARD{0x5555, 0x2AAA};
constexpr CommandOffsets OFFSETS_WIDE{0xAAAA, 0x5555};
constexpr CommandOffsets OFFSETS_SHORT{0x555, 0xAAA};
constexpr CommandOffsets OFFSETS_SWAPPED{0x2AAA, 0x5555};

// Command bytes of the unlock-sequence parts.
constexpr std::uint8_t JEDEC_UNLOCK_1 = 0xAA;
constexpr std::uint8_t JEDEC_UNLOCK_2 = 0x55;
constexpr std::uint8_t JEDEC_PROGRAM = 0xA0;
constexpr std::uint8_t JEDEC_ERASE_SETUP = 0x80;
constexpr std::uint8_t JEDEC_SECTOR_ERASE = 0x30;
constexpr std::uint8_t JEDEC_CHIP_ERASE = 0x10;
constexpr std::uint8_t JEDEC_PROTECTION_OFF = 0x20;
constexpr std::uint8_t JEDEC_ID_ENTRY = 0x90;
constexpr std::uint8_t JEDEC_ID_ENTRY_SIX = 0x60;
constexpr std::uint8_t JEDEC_EXIT = 0xF0;

constexpr std::uint8_t DQ7 = 0x80;
constexpr std::uint8_t DQ6 = 0x40;
constexpr std::uint8_t DQ5 = 0x20;

void issue_command(Program& p, LinearAddress base, CommandOffsets offsets, std::uint8_t command);
// The unlocked 0x80 and a second unlock; the byte that follows picks the operation.
void issue_erase_setup(Program& p, LinearAddress base, CommandOffsets offsets);
void issue_exit(Program& p, LinearAddress base, CommandOffsets offsets);

// Index of the first byte from a that does not read 0xFF, or length when all do.
std::uint32_t blank_check(Program& p, LinearAddress a, std::uint32_t length);

// Marks the run as faulted at a (shown by the fatal path) and hands back the result.
std::int16_t record_write_fault(Program& p, LinearAddress a, std::int16_t result);

// Polls between two clock consultations: every poll, or up to a thousand.
constexpr std::uint16_t POLL_BUDGET_EVERY = 1;
constexpr std::uint16_t POLL_BUDGET_LONG = 1000;
constexpr std::uint8_t ONE_TIMEOUT = 1;
constexpr std::uint8_t THREE_TIMEOUTS = 3;

// The timers count a bus cycle to the flash part at this, and port cycles and delays at
// the delay table's rate. A PC's bus to its flash part is slower, so the count falls
// behind the time that passed; even 30 ns cycles put it only four times ahead.
constexpr std::uint32_t FLASH_CYCLE_FLOOR_NS = 120;

// The real-time-clock time-out of one routine: its start digit, its poll budget and
// the time-outs it may still use. A clock that stops never reports an expiry, so the
// timer also counts the least time the flash cycles, clock looks and waits took since it
// last saw the clock tick; p.flash.silent_clock_ns of that counts as an expiry of its own.
class PollTimer {
  public:
    PollTimer(Program& p, std::uint16_t poll_budget, std::uint8_t timeouts_allowed);

    void start();
    // A new allowance, for routines that allow their time-outs per sector.
    void refill();
    // A delay in the routine's polling or re-issuing, counted as time waited.
    void wait(DelayCode code);
    // After an unsuccessful poll: true once the last allowed time-out has expired. An
    // earlier expiry restarts the timer and polling goes on.
    bool poll_failed();
    // Counts a poll and consults the clock now, whatever the budget: routines call it
    // before issuing a command again, so no loop of re-issues can outlast the time-outs,
    // nor the silent-clock bound when the clock has stopped.
    bool reissue_failed();

  private:
    bool consult();
    void start_silence();
    bool silent_too_long() const;
    bool use_timeout();

    Program& p_;
    std::uint16_t poll_budget_;
    std::uint16_t polls_left_;
    std::uint8_t timeouts_allowed_;
    std::uint8_t timeouts_left_;
    std::uint8_t start_digit_ = 0;
    std::uint64_t silent_from_cycle_ = 0;
    std::uint64_t silent_other_ns_ = 0;  // clock looks and waits
};

}  // namespace kerfly
