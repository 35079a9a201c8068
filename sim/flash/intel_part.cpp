/*
 * Write cycles drive a command machine: command() takes a byte and may leave an action pending,
 * and the next cycle then goes to complete(), which carries it out, refuses it or records a
 * sequence error. An accepted program or erase alters the cells straight away, while start() sets
 * the time at which on_event() makes its error bits visible in the status. What a read returns
 * depends on mode_: cells, identifier codes or status. Reads and writes call catch_up() before
 * they test this state, because an operation may have ended since the last bus cycle.
 */
#include "sim/flash/intel_part.h"

#include "sim/machine/bits.h"

namespace kerfly::sim::flash {
namespace {

// LH28F020SU-L: the confirm cycle of protect set/reset is at 0FFh with A9-A8 = 0.
constexpr std::uint32_t SHARP_PROTECT_ADDRESS = 0x0FF;
constexpr std::uint32_t SHARP_PROTECT_DECODED = 0x3FF;

}  // namespace

IntelPart::IntelPart(PartSpec params, const VirtualClock& clock, Faults faults,
                     IntelOptions options)
    : FlashPart(std::move(params), clock, std::move(faults)), options_(options) {
    lock_bits_.resize(sector_count(), false);
    // The part's locked sectors become the initial lock bits; a number beyond the last sector is
    // skipped, since it has no bit.
    for (const std::uint32_t block : params_.locked_sectors) {
        if (block < lock_bits_.size()) lock_bits_[block] = true;
    }
}

// The board's unlock overrides every other rule here, Sharp protection included. Without the Sharp
// option the base class decides; with it, the stored lock bits count only after Protect Set has
// been confirmed.
bool IntelPart::block_locked(std::uint32_t block) const {
    if (boot_block_unlocked_) return false;
    if (!options_.sharp_protection) return sector_locked(block);
    switch (protection_) {
        case Protection::all_locked:
            return true;
        case Protection::lock_bits:
            return block < lock_bits_.size() && lock_bits_[block];
        case Protection::none:
            return false;
    }
    return true;
}

// Error bits wait in result_ until this point, so a poll during the operation shows none. mode_ is
// left alone: after a failed program, reads change from 00h to 90h (ready and program error) and
// stay in status until a command changes the mode.
void IntelPart::on_event(std::uint64_t /*t_ns*/) {
    sticky_ |= result_;
    result_ = 0;
    operation_ = Operation::none;
    schedule(NEVER_NS);
}

// Built afresh on each read from the sticky errors and the current state. A suspended erase does
// not count as busy, so with no errors it reads C0h: ready and suspended.
std::uint8_t IntelPart::status() const {
    std::uint8_t sr = sticky_;
    if (!busy()) sr |= SR_READY;
    if (suspended_) sr |= SR_ERASE_SUSPENDED;
    return sr;
}

// An x16 part's codes are words at word addresses 0 and 1.
std::uint16_t IntelPart::identifier_word(std::uint32_t offset) const {
    return (offset & 2) ? params_.device_id : std::uint16_t{params_.maker_id};
}

std::uint8_t IntelPart::identifier(std::uint32_t offset) const {
    if (params_.id_layout != IdLayout::x16_byte_mode)
        return (offset & 1) ? static_cast<std::uint8_t>(params_.device_id) : params_.maker_id;
    return byte_lane(identifier_word(offset), offset);
}

std::uint8_t IntelPart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    // The whole word is fetched from the even address and one half of it returned, so byte and
    // word reads agree in every mode. read_word() does the catch_up() for this path.
    if (word_mode_) return byte_lane(read_word(offset & ~1u), offset);
    catch_up();
    switch (mode_) {
        case Mode::array:
            return read_cell(offset);
        case Mode::identifier:
            return identifier(offset);
        case Mode::status:
            return status();
    }
    return 0xFF;
}

std::uint16_t IntelPart::bus_read16(std::uint32_t offset) {
    if (!word_mode_) return FlashPart::bus_read16(offset);
    if (faults_.silent) return 0xFFFF;
    return read_word(offset);
}

// DQ8-DQ15 of a status read are taken as 0 [U: the sheets define only the low byte].
std::uint16_t IntelPart::read_word(std::uint32_t offset) {
    catch_up();
    switch (mode_) {
        case Mode::array:
            return static_cast<std::uint16_t>(read_cell(offset) | read_cell(offset + 1) << 8);
        case Mode::identifier:
            return identifier_word(offset);
        case Mode::status:
            return status();
    }
    return 0xFFFF;
}

// In word mode a byte cycle drives one lane; the undriven one floats high.
void IntelPart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (!word_mode_) {
        write_cycle(offset, value);
    } else if (offset & 1) {
        write_cycle(offset & ~1u, static_cast<std::uint16_t>(value << 8 | 0x00FF));
    } else {
        write_cycle(offset, static_cast<std::uint16_t>(0xFF00 | value));
    }
}

void IntelPart::bus_write16(std::uint32_t offset, std::uint16_t value) {
    if (!word_mode_) {
        FlashPart::bus_write16(offset, value);
        return;
    }
    write_cycle(offset, value);
}

// One write cycle: commands are read from DQ0-DQ7; a word-mode program takes the whole
// word as its data.
void IntelPart::write_cycle(std::uint32_t offset, std::uint16_t data) {
    if (faults_.silent) return;
    // Addresses above the part's size wrap round: on a 128 KB part, 20010h acts on 10h. The range
    // checks and reports further down rely on this reduced offset.
    offset %= static_cast<std::uint32_t>(cells_.size());
    const auto value = static_cast<std::uint8_t>(data);
    // Must come before the busy test, or a command written after the operation's end time would
    // still be turned away.
    catch_up();
    if (busy()) {
        // The state machine takes only read status and suspend while it works.
        if (value == static_cast<std::uint8_t>(Command::suspend) &&
            operation_ == Operation::erase) {
            suspended_ = true;
            // Keeps the time left, not the end time, as the clock runs on during the suspend. An
            // erase due at 900 ms and suspended at 300 ms keeps 600 ms; resumed at 1000 ms, it
            // ends at 1600 ms. An erase that never completes stays at NEVER_NS through both steps,
            // because arithmetic on that value would give it an ordinary end time.
            suspended_left_ns_ = done_at_ns_ == NEVER_NS ? NEVER_NS : done_at_ns_ - now();
            change_done_at(NEVER_NS);
            schedule(NEVER_NS);
        } else if (value != static_cast<std::uint8_t>(Command::read_status)) {
            report_unexpected(offset, value,
                              operation_ == Operation::erase ? "70 (read status) or B0 (suspend)"
                                                             : "70 (read status)");
        }
        return;
    }
    // Tested before any command decoding, so the second cycle of a sequence is taken as data or a
    // confirm even when its value is also a command.
    if (pending_ != Pending::none) {
        complete(offset, data);
        return;
    }
    if (suspended_) {
        switch (static_cast<Command>(value)) {
            case Command::confirm:
                suspended_ = false;
                done_at_ns_ =
                    suspended_left_ns_ == NEVER_NS ? NEVER_NS : now() + suspended_left_ns_;
                change_done_at(done_at_ns_);
                schedule(done_at_ns_);
                mode_ = Mode::status;
                return;
            // These go on to command() with suspended_ still set, so the array can be read and the
            // erase resumed afterwards.
            case Command::read_array:
            case Command::read_identifier:
            case Command::read_status:
            case Command::clear_status:
                break;
            default:
                report_unexpected(offset, value, "D0 (resume), FF, 90, 70 or 50 while suspended");
                return;
        }
    }
    // The old mode is compared with the new one after the command, which catches every way out of
    // identifier mode, such as a program setup, and not just FFh.
    const bool identifier = mode_ == Mode::identifier;
    if (!command(value)) {
        report_unexpected(offset, value,
                          options_.sharp_protection ? "FF, 90, 70, 50, 40, 10, 20, 57, 47, 77 or A7"
                                                    : "FF, 90, 70, 50, 40, 10 or 20");
    }
    if (identifier != (mode_ == Mode::identifier)) {
        report(identifier ? flash::Operation::id_exit : flash::Operation::id_entry, offset, 0);
    }
}

bool IntelPart::command(std::uint8_t value) {
    switch (static_cast<Command>(value)) {
        case Command::read_array:
            mode_ = Mode::array;
            return true;
        case Command::read_identifier:
            mode_ = Mode::identifier;
            return true;
        case Command::read_status:
            mode_ = Mode::status;
            return true;
        case Command::clear_status:
            sticky_ = 0;
            return true;
        case Command::program_setup:
        case Command::program_setup_alternate:
            pending_ = Pending::program;
            mode_ = Mode::status;
            return true;
        case Command::erase_setup:
            pending_ = Pending::erase_confirm;
            mode_ = Mode::status;
            return true;
        // Returning here skips the fallback to array mode at the end, so a stray D0h or B0h leaves
        // the read mode as it was.
        case Command::confirm:
        case Command::suspend:
            return false;  // nothing to resume or suspend: ignored
        default:
            break;
    }
    // Without the Sharp option these four bytes count as unknown commands and put the part back in
    // array mode.
    if (options_.sharp_protection) {
        Pending next = Pending::none;
        switch (static_cast<Command>(value)) {
            case Command::protect_set:
                next = Pending::protect_set_confirm;
                break;
            case Command::protect_reset:
                next = Pending::protect_reset_confirm;
                break;
            case Command::lock_block:
                next = Pending::lock_confirm;
                break;
            case Command::erase_all_unlocked:
                next = Pending::erase_all_confirm;
                break;
            default:
                break;
        }
        if (next != Pending::none) {
            pending_ = next;
            mode_ = Mode::status;
            return true;
        }
    }
    mode_ = Mode::array;
    return false;
}

// Both error bits together mark a bad sequence: the next status read gives B0h, and the bits last
// until a clear status command.
void IntelPart::sequence_error(std::uint32_t offset, std::uint8_t value, const char* expected) {
    report_unexpected(offset, value, expected);
    sticky_ |= SR_PROGRAM_ERROR | SR_ERASE_ERROR;
    mode_ = Mode::status;
}

void IntelPart::complete(std::uint32_t offset, std::uint16_t data) {
    const Pending pending = pending_;
    const auto value = static_cast<std::uint8_t>(data);
    // Cleared before any outcome is known, so a refused or wrong second cycle also ends the
    // sequence. After 20h then FFh the part shows the error in status mode, and another FFh is
    // needed to read the array.
    pending_ = Pending::none;
    mode_ = Mode::status;
    if (pending == Pending::program) {
        report(flash::Operation::program, offset, word_mode_ ? 2 : 1);
        program(offset, data);
        return;
    }
    if (value != static_cast<std::uint8_t>(Command::confirm)) {
        sequence_error(offset, value, "D0 (confirm)");
        return;
    }
    // The block comes from the confirm cycle; the setup's address is not kept. 20h in block 1
    // followed by D0h in block 3 erases block 3.
    const std::uint32_t block = sector_of(offset);
    switch (pending) {
        case Pending::erase_confirm:
            report(flash::Operation::erase, sector_start(block), sector_size(block));
            erase(block, block, false);
            return;
        case Pending::erase_all_confirm:
            report(flash::Operation::chip_erase, 0, params_.size_bytes);
            erase(0, sector_count() - 1, true);
            return;
        case Pending::protect_set_confirm:
        case Pending::protect_reset_confirm:
            // The low ten address bits must equal 0FFh and higher ones are ignored: 3C0FFh is
            // accepted, 1FFh is a sequence error.
            if ((offset & SHARP_PROTECT_DECODED) != SHARP_PROTECT_ADDRESS) {
                sequence_error(offset, value, "D0 at 0FF");
                return;
            }
            protection_ =
                pending == Pending::protect_set_confirm ? Protection::lock_bits : Protection::none;
            return;
        case Pending::lock_confirm:
            // Setting a lock bit needs VPP as a program does, but it never calls start(), so the
            // part is ready on the next read.
            if (!vpp()) {
                sticky_ |= SR_VPP_LOW | SR_PROGRAM_ERROR;
                return;
            }
            lock_bits_[block] = true;
            return;
        case Pending::none:
        case Pending::program:
            return;
    }
}

// With never_completes the end is NEVER_NS and the duration is ignored: no event comes to clear
// operation_, so the ready bit stays 0.
void IntelPart::start(Operation operation, std::uint64_t duration_ns, bool never_completes) {
    operation_ = operation;
    done_at_ns_ = never_completes ? NEVER_NS : now() + duration_ns;
    change_done_at(done_at_ns_);
    schedule(done_at_ns_);
    suspended_ = false;
    mode_ = Mode::status;
}

// A word-mode program writes the word at the even address, in one operation.
void IntelPart::program(std::uint32_t offset, std::uint16_t data) {
    // VPP is tested before the lock, so a locked block with VPP low reports 98h without the locked
    // bit. Both refusals return before start_change() and never make the part busy.
    if (!vpp()) {
        sticky_ |= SR_VPP_LOW | SR_PROGRAM_ERROR;
        return;
    }
    if (block_locked(sector_of(offset))) {
        sticky_ |= SR_PROGRAM_ERROR | (options_.reports_locked_block ? SR_LOCKED : 0);
        return;
    }
    const std::uint32_t bytes = word_mode_ ? 2 : 1;
    start_change(offset, offset + bytes, now());
    const bool fails = fails_transiently();
    if (faults_.program_never_completes) {
        start(Operation::program, 0, true);
        return;
    }
    // A transient failure leaves the cells untouched and takes the longest program time.
    if (fails) {
        result_ = SR_PROGRAM_ERROR;
        start(Operation::program, params_.byte_program.longest_ns(), false);
        return;
    }
    result_ = 0;
    // The low byte goes to the even address. A byte cycle of 12h at an odd address arrives here as
    // 12FFh, and its FFh clears nothing in the low cell. The verify looks only for bits still 1
    // that should be 0, so asking for a 1 where the cell holds 0 raises no error.
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const auto value = static_cast<std::uint8_t>(data >> (8 * i));
        program_cell(offset + i, value);
        // The internal verify fails when a bit meant to clear is still set.
        if (without_bits(read_cell(offset + i), value) != 0) result_ = SR_PROGRAM_ERROR;
    }
    start(Operation::program, params_.byte_program.typical_ns, false);
}

void IntelPart::erase(std::uint32_t first_block, std::uint32_t last_block, bool skip_locked) {
    if (!vpp()) {
        sticky_ |= SR_VPP_LOW | SR_ERASE_ERROR;
        return;
    }
    // Testing the first block is enough, because a caller that does not skip locked blocks passes
    // a single block. Erase-all passes the whole part and leaves locked blocks out in the loop
    // below.
    if (!skip_locked && block_locked(first_block)) {
        sticky_ |= SR_ERASE_ERROR | (options_.reports_locked_block ? SR_LOCKED : 0);
        return;
    }
    start_change(sector_start(first_block), sector_start(last_block) + sector_size(last_block),
                 now());
    const bool fails = fails_transiently();
    if (faults_.erase_never_completes) {
        start(Operation::erase, 0, true);
        return;
    }
    // Blocks are timed one after another and locked ones add nothing: four blocks of 1 s with one
    // locked take 3 s. With all of them locked the duration is 0 and the operation is due to end
    // at once.
    std::uint64_t duration_ns = 0;
    result_ = fails ? SR_ERASE_ERROR : 0;
    for (std::uint32_t block = first_block; block <= last_block; ++block) {
        if (block_locked(block)) continue;
        if (fails) {
            duration_ns += params_.sector_erase.longest_ns();
            continue;
        }
        const std::uint32_t begin = sector_start(block);
        const std::uint32_t end = begin + sector_size(block);
        erase_cells(begin, end);
        duration_ns += params_.sector_erase.typical_ns;
        // A bit stuck at 0 fails the erase verify.
        for (const Faults::StuckBits& s : faults_.stuck) {
            // Only mask bits whose stuck value is 0 matter: mask 03h with value 01h leaves 02h, so
            // the erase fails, while bits stuck at 1 already look erased.
            if (s.offset >= begin && s.offset < end && without_bits(s.mask, s.value) != 0) {
                result_ = SR_ERASE_ERROR;
            }
        }
    }
    start(Operation::erase, duration_ns, false);
}

}  // namespace kerfly::sim::flash
