#include "flash/flash_cycles.h"

#include "ground/program.h"
#include "machine/services.h"

namespace kerfly {

std::uint8_t flash_read_byte(Program& p, LinearAddress a) {
    ++p.flash.bus_cycles;
    return p.hw.read8(a);
}

void flash_write_byte(Program& p, LinearAddress a, std::uint8_t value) {
    ++p.flash.bus_cycles;
    p.hw.write8(a, value);
}

std::uint16_t flash_read_word(Program& p, LinearAddress a) {
    ++p.flash.bus_cycles;
    return p.hw.read16(a);
}

void flash_write_word(Program& p, LinearAddress a, std::uint16_t value) {
    ++p.flash.bus_cycles;
    p.hw.write16(a, value);
}

void issue_command(Program& p, LinearAddress base, CommandOffsets offsets, std::uint8_t command) {
    flash_write_byte(p, base + offsets.first, JEDEC_UNLOCK_1);
    flash_write_byte(p, base + offsets.second, JEDEC_UNLOCK_2);
    flash_write_byte(p, base + offsets.first, command);
}

void issue_erase_setup(Program& p, LinearAddress base, CommandOffsets offsets) {
    issue_command(p, base, offsets, JEDEC_ERASE_SETUP);
    flash_write_byte(p, base + offsets.first, JEDEC_UNLOCK_1);
    flash_write_byte(p, base + offsets.second, JEDEC_UNLOCK_2);
}

void issue_exit(Program& p, LinearAddress base, CommandOffsets offsets) {
    issue_command(p, base, offsets, JEDEC_EXIT);
}

std::uint32_t blank_check(Program& p, LinearAddress a, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        if (flash_read_byte(p, a + i) != 0xFF) return i;
    }
    return length;
}

std::int16_t record_write_fault(Program& p, LinearAddress a, std::int16_t result) {
    p.run.state |= RS_WRITE_FAULT;
    p.run.fault_segment = 0;
    p.run.fault_offset = a;
    return result;
}

namespace {

// A look at the clock that finds no update: the index write and the status read.
constexpr std::uint32_t CLOCK_LOOK_NS = 2 * PORT_CYCLE_NS;

}  // namespace

PollTimer::PollTimer(Program& p, std::uint16_t poll_budget, std::uint8_t timeouts_allowed)
    : p_(p),
      poll_budget_(poll_budget),
      polls_left_(poll_budget),
      timeouts_allowed_(timeouts_allowed),
      timeouts_left_(timeouts_allowed) {}

void PollTimer::start() {
    start_digit_ = timeout_start(p_.hw);
    polls_left_ = poll_budget_;
    start_silence();
}

void PollTimer::refill() {
    timeouts_left_ = timeouts_allowed_;
}

void PollTimer::wait(DelayCode code) {
    delay(p_.hw, code);
    silent_other_ns_ += delay_ns(code);
}

bool PollTimer::poll_failed() {
    if (silent_too_long()) return use_timeout();
    if (--polls_left_ != 0) return false;
    polls_left_ = poll_budget_;
    return consult();
}

bool PollTimer::reissue_failed() {
    if (silent_too_long()) return use_timeout();
    polls_left_ = poll_budget_;
    return consult();
}

void PollTimer::start_silence() {
    silent_from_cycle_ = p_.flash.bus_cycles;
    silent_other_ns_ = 0;
}

bool PollTimer::silent_too_long() const {
    const std::uint64_t cycles = p_.flash.bus_cycles - silent_from_cycle_;
    return cycles * FLASH_CYCLE_FLOOR_NS + silent_other_ns_ >= p_.flash.silent_clock_ns;
}

bool PollTimer::consult() {
    silent_other_ns_ += CLOCK_LOOK_NS;
    switch (look_at_clock(p_.hw, start_digit_)) {
        case ClockLook::no_update:
            return false;
        case ClockLook::ticked:
            start_silence();
            return false;
        case ClockLook::expired:
            break;
    }
    return use_timeout();
}

bool PollTimer::use_timeout() {
    if (timeouts_left_ > 0) --timeouts_left_;
    if (timeouts_left_ == 0) return true;
    start();
    return false;
}

}  // namespace kerfly
