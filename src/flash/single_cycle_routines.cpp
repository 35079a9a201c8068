// Parts driven by one command byte written to the address being worked on: the 12 V
// embedded-algorithm and quick-pulse 28F parts, the write-state-machine parts with a
// status register, and the 0x10-program parts.
#include <optional>

#include "flash/algorithms.h"
#include "flash/flash_cycles.h"
#include "ground/program.h"
#include "machine/services.h"

namespace kerfly {

namespace {

// Command bytes.
constexpr std::uint8_t CMD_READ_ARRAY = 0xFF;
constexpr std::uint8_t CMD_READ_MODE = 0x00;  // quick-pulse parts
constexpr std::uint8_t CMD_BYTE_PROGRAM = 0x10;
constexpr std::uint8_t CMD_ERASE_SETUP = 0x20;
constexpr std::uint8_t CMD_EMBEDDED_ERASE = 0x30;
constexpr std::uint8_t CMD_PROGRAM_SETUP = 0x40;
constexpr std::uint8_t CMD_PROTECT_RESET = 0x47;
constexpr std::uint8_t CMD_CLEAR_STATUS = 0x50;
constexpr std::uint8_t CMD_READ_STATUS = 0x70;
constexpr std::uint8_t CMD_READ_ID = 0x90;
constexpr std::uint8_t CMD_ERASE_VERIFY = 0xA0;
constexpr std::uint8_t CMD_PROGRAM_VERIFY = 0xC0;
constexpr std::uint8_t CMD_CONFIRM = 0xD0;

// Status register.
constexpr std::uint8_t SR_READY = 0x80;
constexpr std::uint8_t SR_ERASE_ERROR = 0x20;
constexpr std::uint8_t SR_PROGRAM_ERROR = 0x10;
constexpr std::uint8_t SR_VPP_LOW = 0x08;
constexpr std::uint8_t SR_SEQUENCE_ERROR = SR_ERASE_ERROR | SR_PROGRAM_ERROR;

// Quick-pulse parts fail by count, not by time.
constexpr std::uint32_t PROGRAM_PULSES_PER_BYTE = 25;
constexpr std::uint32_t ERASE_PULSES_PER_CALL = 1000;
// Error statuses (and, for erase_status, time-outs) a status routine takes per call.
constexpr std::uint8_t STATUS_ATTEMPTS = 4;

constexpr std::uint32_t SECTOR_256_BYTES = 256;
// The protect-reset confirm goes to the block address with its low byte all ones.
constexpr LinearAddress PROTECT_CONFIRM_LOW_BITS = 0xFF;
// The 28F400 B3 answers with device word 0x8894 in word mode; the device list knows it
// by the byte 0x64.
constexpr std::uint16_t B3_DEVICE_WORD = 0x8894;
constexpr std::uint8_t B3_DEVICE_CODE = 0x64;
constexpr std::uint16_t NO_ID = 0xFFFF;
// The x16 part in byte mode shows its device code at the second word.
constexpr LinearAddress X16_DEVICE_OFFSET = 2;

std::uint8_t source_byte(Program& p, LinearAddress s) {
    return p.hw.read8(s);
}

bool dq7_agrees(std::uint8_t read, std::uint8_t wanted) {
    return ((read ^ wanted) & DQ7) == 0;
}

// Units of `unit` bytes needed to cover length, the last one whole.
std::uint32_t units(std::uint32_t length, std::uint32_t unit) {
    return length / unit + (length % unit != 0 ? 1 : 0);
}

// The failure path of routines that leave the part in a known mode: the fault first, then
// the command that leaves the part readable.
std::int16_t fail_closing(Program& p, LinearAddress a, std::int16_t result, std::uint8_t command) {
    record_write_fault(p, a, result);
    flash_write_byte(p, a, command);
    return result;
}

// Reads a until two reads in a row agree in `bits`; the last byte read, or nothing once
// the timer gives up.
std::optional<std::uint8_t> settled_byte(Program& p, LinearAddress a, std::uint8_t bits,
                                         PollTimer& timer) {
    std::uint8_t previous = flash_read_byte(p, a);
    for (;;) {
        const std::uint8_t current = flash_read_byte(p, a);
        if (((previous ^ current) & bits) == 0) return current;
        if (timer.poll_failed()) return std::nullopt;
        previous = current;
    }
}

// The pulse-toggle parts' wait for DQ6 to stop toggling, with time-outs of its own so
// a part that never settles cannot hold the routine. A program settles in microseconds;
// the part's erase clears the whole part and may take seconds, so it gets the three
// time-outs the other whole-part erase has.
constexpr std::uint8_t PROGRAM_TOGGLE_TIMEOUTS = 1;
constexpr std::uint8_t ERASE_TOGGLE_TIMEOUTS = 3;

bool toggle_settled(Program& p, LinearAddress a, std::uint8_t timeouts_allowed) {
    PollTimer timer(p, POLL_BUDGET_LONG, timeouts_allowed);
    timer.start();
    return settled_byte(p, a, DQ6, timer).has_value();
}

// The status once the write state machine is ready, asked for after `wait` before every
// read; nothing once the timer gives up.
std::optional<std::uint8_t> poll_status(Program& p, LinearAddress a, DelayCode wait,
                                        PollTimer& timer) {
    for (;;) {
        timer.wait(wait);
        flash_write_byte(p, a, CMD_READ_STATUS);
        const std::uint8_t status = flash_read_byte(p, a);
        if (status & SR_READY) return status;
        if (timer.poll_failed()) return std::nullopt;
    }
}

// The status once ready, asked for once: the part stays in status mode while busy.
std::optional<std::uint8_t> wait_ready(Program& p, LinearAddress a, PollTimer& timer) {
    flash_write_byte(p, a, CMD_READ_STATUS);
    for (;;) {
        const std::uint8_t status = flash_read_byte(p, a);
        if (status & SR_READY) return status;
        if (timer.poll_failed()) return std::nullopt;
    }
}

void issue_program(Program& p, std::uint8_t setup, LinearAddress t, std::uint8_t value) {
    flash_write_byte(p, t, setup);
    flash_write_byte(p, t, value);
}

// One quick-pulse program pulse and its verify; true when the byte reads back.
bool program_pulse_verified(Program& p, LinearAddress t, std::uint8_t wanted) {
    issue_program(p, CMD_PROGRAM_SETUP, t, wanted);
    delay(p.hw, DELAY_12_US);
    flash_write_byte(p, t, CMD_PROGRAM_VERIFY);
    delay(p.hw, DELAY_6_US);
    return flash_read_byte(p, t) == wanted;
}

// Index of the first byte from block that does not read 0xFF in read mode, or length.
std::uint32_t first_not_erased(Program& p, LinearAddress block, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        flash_write_byte(p, block + i, CMD_READ_MODE);
        delay(p.hw, DELAY_6_US);
        if (flash_read_byte(p, block + i) != 0xFF) return i;
    }
    return length;
}

}  // namespace

std::int16_t program_embedded(Program& p, LinearAddress target, LinearAddress source,
                              std::uint32_t length, std::uint32_t step) {
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    LinearAddress s = source;
    for (std::uint32_t i = 0; i < length; ++i, s += step) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, s);
        timer.start();
        for (;;) {
            issue_program(p, CMD_BYTE_PROGRAM, t, wanted);
            std::uint8_t got = flash_read_byte(p, t);
            while (!dq7_agrees(got, wanted)) {
                // DQ5 says the part gave up, unless it finished just as it did.
                if (got & DQ5) {
                    got = flash_read_byte(p, t);
                    break;
                }
                if (timer.poll_failed()) return record_write_fault(p, t, FLASH_WRITE_FAILED);
                got = flash_read_byte(p, t);
            }
            if (got == wanted) break;
            if (timer.reissue_failed()) return record_write_fault(p, t, FLASH_WRITE_FAILED);
        }
    }
    return 0;
}

std::int16_t erase_embedded(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                            std::uint32_t) {
    if (length == 0) return 0;
    PollTimer timer(p, POLL_BUDGET_EVERY, THREE_TIMEOUTS);
    timer.start();
    for (;;) {
        flash_write_byte(p, target, CMD_EMBEDDED_ERASE);
        flash_write_byte(p, target, CMD_EMBEDDED_ERASE);
        for (;;) {
            const std::uint8_t status = flash_read_byte(p, target);
            if (status & DQ7) {
                if (blank_check(p, target, length) == length) return 0;
                break;
            }
            if (status & DQ5) break;
            if (timer.poll_failed()) return record_write_fault(p, target, FLASH_ERASE_FAILED);
        }
        if (timer.reissue_failed()) return record_write_fault(p, target, FLASH_ERASE_FAILED);
    }
}

std::int16_t program_pulse(Program& p, LinearAddress target, LinearAddress source,
                           std::uint32_t length, std::uint32_t step) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_READ_ARRAY);
    LinearAddress s = source;
    for (std::uint32_t i = 0; i < length; ++i, s += step) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, s);
        std::uint32_t pulses = 0;
        while (!program_pulse_verified(p, t, wanted)) {
            // A byte that took none of its pulses gets no further command.
            if (++pulses == PROGRAM_PULSES_PER_BYTE) {
                return record_write_fault(p, t, FLASH_WRITE_FAILED);
            }
        }
    }
    flash_write_byte(p, target + length - 1, CMD_READ_MODE);
    return 0;
}

std::int16_t erase_pulse(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                         std::uint32_t) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_READ_ARRAY);
    std::uint32_t pulses_left = ERASE_PULSES_PER_CALL;
    std::uint32_t verified = 0;
    for (;;) {
        // The pulse goes to the first byte that has not verified yet.
        const LinearAddress a = target + verified;
        if (pulses_left == 0) return record_write_fault(p, a, FLASH_ERASE_FAILED);
        --pulses_left;
        flash_write_byte(p, a, CMD_ERASE_SETUP);
        flash_write_byte(p, a, CMD_ERASE_SETUP);
        delay(p.hw, DELAY_10_MS);
        for (;;) {
            const LinearAddress v = target + verified;
            flash_write_byte(p, v, CMD_ERASE_VERIFY);
            delay(p.hw, DELAY_6_US);
            if (flash_read_byte(p, v) != 0xFF) break;
            if (++verified == length) {
                flash_write_byte(p, target + length - 1, CMD_READ_MODE);
                return 0;
            }
        }
    }
}

std::int16_t program_pulse_toggle(Program& p, LinearAddress target, LinearAddress source,
                                  std::uint32_t length, std::uint32_t step) {
    if (length == 0) return 0;
    LinearAddress s = source;
    for (std::uint32_t i = 0; i < length; ++i, s += step) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, s);
        for (std::uint32_t pulses = 0;; ++pulses) {
            flash_write_byte(p, t, CMD_READ_ARRAY);
            flash_write_byte(p, t, CMD_READ_ARRAY);
            if (pulses == PROGRAM_PULSES_PER_BYTE) {
                return record_write_fault(p, t, FLASH_WRITE_FAILED);
            }
            issue_program(p, CMD_PROGRAM_SETUP, t, wanted);
            if (!toggle_settled(p, t, PROGRAM_TOGGLE_TIMEOUTS)) {
                return record_write_fault(p, t, FLASH_WRITE_FAILED);
            }
            flash_write_byte(p, t, CMD_READ_MODE);
            delay(p.hw, DELAY_6_US);
            if (flash_read_byte(p, t) == wanted) break;
        }
    }
    flash_write_byte(p, target + length - 1, CMD_READ_MODE);
    return 0;
}

std::int16_t erase_pulse_toggle(Program& p, LinearAddress target, LinearAddress,
                                std::uint32_t length, std::uint32_t) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_READ_ARRAY);
    LinearAddress unerased = target;
    for (std::uint32_t pulses = 0;; ++pulses) {
        if (pulses == ERASE_PULSES_PER_CALL)
            return record_write_fault(p, unerased, FLASH_ERASE_FAILED);
        flash_write_byte(p, target, CMD_ERASE_SETUP);
        flash_write_byte(p, target, CMD_CONFIRM);
        delay(p.hw, DELAY_1_MS);
        if (!toggle_settled(p, target, ERASE_TOGGLE_TIMEOUTS)) {
            return record_write_fault(p, target, FLASH_ERASE_FAILED);
        }
        if (!(flash_read_byte(p, target) & DQ7)) {
            unerased = target;
            continue;
        }
        const std::uint32_t first = first_not_erased(p, target, length);
        if (first == length) return 0;
        unerased = target + first;
    }
}

std::int16_t program_status(Program& p, LinearAddress target, LinearAddress source,
                            std::uint32_t length, std::uint32_t step) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_CLEAR_STATUS);
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    std::uint8_t attempts = STATUS_ATTEMPTS;
    LinearAddress s = source;
    for (std::uint32_t i = 0; i < length; ++i, s += step) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, s);
        issue_program(p, CMD_PROGRAM_SETUP, t, wanted);
        timer.start();
        for (;;) {
            const std::optional<std::uint8_t> status = poll_status(p, t, DELAY_6_US, timer);
            if (!status) return fail_closing(p, t, FLASH_WRITE_FAILED, CMD_READ_ARRAY);
            if (!(*status & (SR_PROGRAM_ERROR | SR_VPP_LOW))) break;
            if (--attempts == 0) {
                return fail_closing(p, t,
                                    (*status & SR_VPP_LOW) ? FLASH_VPP_LOW : FLASH_WRITE_FAILED,
                                    CMD_READ_ARRAY);
            }
            if (timer.reissue_failed())
                return fail_closing(p, t, FLASH_WRITE_FAILED, CMD_READ_ARRAY);
            flash_write_byte(p, t, CMD_CLEAR_STATUS);
            issue_program(p, CMD_PROGRAM_SETUP, t, wanted);
        }
    }
    flash_write_byte(p, target + length - 1, CMD_READ_ARRAY);
    return 0;
}

std::int16_t program_status_word(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_CLEAR_STATUS);
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    const std::uint32_t words = units(length, 2);
    for (std::uint32_t i = 0; i < words; ++i) {
        const LinearAddress t = target + 2 * i;
        flash_write_byte(p, t, CMD_PROGRAM_SETUP);
        flash_write_word(p, t, p.hw.read16(source + 2 * i));
        timer.start();
        const std::optional<std::uint8_t> status = wait_ready(p, t, timer);
        if (!status) return fail_closing(p, t, FLASH_WRITE_FAILED, CMD_READ_ARRAY);
        if (*status & SR_VPP_LOW) return fail_closing(p, t, FLASH_VPP_LOW, CMD_READ_ARRAY);
        if (*status & SR_PROGRAM_ERROR)
            return fail_closing(p, t, FLASH_WRITE_FAILED, CMD_READ_ARRAY);
    }
    flash_write_byte(p, target + 2 * (words - 1), CMD_READ_ARRAY);
    return 0;
}

std::int16_t erase_status(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                          std::uint32_t) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    flash_write_byte(p, target, CMD_CLEAR_STATUS);
    flash_write_byte(p, target, CMD_ERASE_SETUP);
    flash_write_byte(p, target, CMD_CONFIRM);
    // Time-outs and erase errors draw on the same attempts; the timer reports each
    // expiry and is started again while attempts are left.
    PollTimer timer(p, POLL_BUDGET_EVERY, ONE_TIMEOUT);
    timer.start();
    std::uint8_t attempts = STATUS_ATTEMPTS;
    for (;;) {
        const std::optional<std::uint8_t> status = poll_status(p, target, DELAY_1_MS, timer);
        if (status) {
            if (*status & SR_VPP_LOW) return fail_closing(p, target, FLASH_VPP_LOW, CMD_READ_ARRAY);
            if ((*status & SR_SEQUENCE_ERROR) == SR_SEQUENCE_ERROR) {
                return fail_closing(p, target, FLASH_ERASE_SEQUENCE, CMD_READ_ARRAY);
            }
            if (!(*status & SR_ERASE_ERROR)) break;
        }
        // The error stays set and the erase is not issued again, so later polls use up the
        // attempts.
        if (--attempts == 0) return fail_closing(p, target, FLASH_ERASE_FAILED, CMD_READ_ARRAY);
        if (!status) timer.start();
    }
    flash_write_byte(p, target, CMD_READ_ARRAY);
    return 0;
}

std::int16_t erase_status_unlock(Program& p, LinearAddress target, LinearAddress,
                                 std::uint32_t length, std::uint32_t) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    PollTimer timer(p, POLL_BUDGET_EVERY, ONE_TIMEOUT);
    timer.start();
    for (;;) {
        if (!wait_ready(p, target, timer)) {
            return fail_closing(p, target, FLASH_ERASE_FAILED, CMD_READ_ARRAY);
        }
        flash_write_byte(p, target, CMD_PROTECT_RESET);
        flash_write_byte(p, target | PROTECT_CONFIRM_LOW_BITS, CMD_CONFIRM);
        if (!wait_ready(p, target, timer)) {
            return fail_closing(p, target, FLASH_ERASE_FAILED, CMD_READ_ARRAY);
        }
        flash_write_byte(p, target, CMD_ERASE_SETUP);
        flash_write_byte(p, target, CMD_CONFIRM);
        const std::optional<std::uint8_t> status = wait_ready(p, target, timer);
        if (!status) return fail_closing(p, target, FLASH_ERASE_FAILED, CMD_READ_ARRAY);
        if (*status & SR_VPP_LOW) return fail_closing(p, target, FLASH_VPP_LOW, CMD_READ_ARRAY);
        if (!(*status & SR_ERASE_ERROR)) break;
        if (timer.reissue_failed()) {
            return fail_closing(p, target, FLASH_ERASE_FAILED, CMD_READ_ARRAY);
        }
    }
    flash_write_byte(p, target, CMD_READ_ARRAY);
    return 0;
}

std::int16_t program_byte_dq7(Program& p, LinearAddress target, LinearAddress source,
                              std::uint32_t length, std::uint32_t) {
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    for (std::uint32_t i = 0; i < length; ++i) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, source + i);
        issue_program(p, CMD_BYTE_PROGRAM, t, wanted);
        timer.start();
        while (!dq7_agrees(flash_read_byte(p, t), wanted)) {
            if (timer.poll_failed()) return record_write_fault(p, t, FLASH_WRITE_FAILED);
        }
    }
    return 0;
}

std::int16_t erase_sector_256(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                              std::uint32_t) {
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    const std::uint32_t sectors = units(length, SECTOR_256_BYTES);
    for (std::uint32_t i = 0; i < sectors; ++i) {
        const LinearAddress a = target + i * SECTOR_256_BYTES;
        timer.start();
        for (;;) {
            flash_write_byte(p, a, CMD_ERASE_SETUP);
            flash_write_byte(p, a, CMD_CONFIRM);
            while (!(flash_read_byte(p, a) & DQ7)) {
                if (timer.poll_failed()) return record_write_fault(p, a, FLASH_ERASE_FAILED);
            }
            if (flash_read_byte(p, a) == 0xFF) break;
            if (timer.reissue_failed()) return record_write_fault(p, a, FLASH_ERASE_FAILED);
        }
    }
    return 0;
}

std::int16_t program_byte_toggle(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t step) {
    if (length == 0) return 0;
    flash_write_byte(p, target, CMD_READ_ARRAY);
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    LinearAddress s = source;
    for (std::uint32_t i = 0; i < length; ++i, s += step) {
        const LinearAddress t = target + i;
        const std::uint8_t wanted = source_byte(p, s);
        issue_program(p, CMD_BYTE_PROGRAM, t, wanted);
        timer.start();
        // A settled byte that is not the one written will not become it: no second try.
        const std::optional<std::uint8_t> got = settled_byte(p, t, 0xFF, timer);
        if (got != wanted) return fail_closing(p, t, FLASH_WRITE_FAILED, CMD_READ_ARRAY);
    }
    flash_write_byte(p, target + length - 1, CMD_READ_ARRAY);
    return 0;
}

std::uint16_t read_id_single(Program& p, LinearAddress base, LinearAddress id_address) {
    flash_write_byte(p, base, CMD_READ_ARRAY);
    flash_write_byte(p, base, CMD_READ_ID);
    const std::uint8_t maker = flash_read_byte(p, base);
    const std::uint8_t device = flash_read_byte(p, id_address);
    flash_write_byte(p, base, CMD_READ_ARRAY);
    return make_word(device, maker);
}

std::uint16_t read_id_single_word(Program& p, LinearAddress base, LinearAddress id_address) {
    flash_write_byte(p, base, CMD_READ_ARRAY);
    flash_write_byte(p, base, CMD_READ_ID);
    const std::uint16_t maker = flash_read_word(p, base);
    const std::uint16_t device = flash_read_word(p, id_address);
    flash_write_byte(p, base, CMD_READ_ARRAY);
    if (high_byte(maker) != 0 || device != B3_DEVICE_WORD) return NO_ID;
    return make_word(B3_DEVICE_CODE, low_byte(maker));
}

std::uint16_t read_id_repeat(Program& p, LinearAddress base, LinearAddress id_address) {
    flash_write_byte(p, base, CMD_READ_ID);
    const std::uint8_t maker = flash_read_byte(p, base);
    flash_write_byte(p, id_address, CMD_READ_ID);
    const std::uint8_t device = flash_read_byte(p, id_address);
    return make_word(device, maker);
}

std::uint16_t read_id_single_x16(Program& p, LinearAddress base, LinearAddress) {
    flash_write_byte(p, base, CMD_READ_ARRAY);
    flash_write_byte(p, base, CMD_READ_ID);
    const std::uint8_t maker = flash_read_byte(p, base);
    const std::uint8_t device = flash_read_byte(p, base + X16_DEVICE_OFFSET);
    flash_write_byte(p, base, CMD_READ_ARRAY);
    return make_word(device, maker);
}

}  // namespace kerfly
