/*
 * Bus writes step through the unlock sequences in command_cycle(), which leads to autoselect, a
 * program, an erase or the boot-block lockout. Two variables hold the state: step_ is the position
 * within a sequence, and mode_ decides whether reads give cells, codes or changing status bits.
 * Operations end through the clock: on_event() turns a closed sector-erase window into a running
 * erase, and a finished operation into array reads. Bus accesses therefore call catch_up() before
 * they look at mode_. An operation that cannot succeed goes through give_up_at(), where parts with
 * and without DQ5 part ways.
 */
#include "sim/flash/jedec_part.h"

#include <algorithm>

#include "sim/machine/bits.h"
#include "sim/machine/hex.h"

namespace kerfly::sim::flash {

namespace {

// Am29F040B: further SA/30 cycles are taken while this time-out runs; it restarts
// with each of them.
constexpr std::uint64_t SECTOR_ERASE_WINDOW_NS = 50 * NS_PER_US;
// Am29F040B: a program aimed at a protected sector polls for about 2 us, an erase of
// protected sectors only for about 100 us, and then the part reads array data again.
constexpr std::uint64_t PROTECTED_PROGRAM_NS = 2 * NS_PER_US;
constexpr std::uint64_t PROTECTED_ERASE_NS = 100 * NS_PER_US;

// Eon's EN29F parts (JEDEC bank 2) put the codes themselves at A8 high.
constexpr std::uint32_t EON_CODE_BANK_A8 = 0x100;

constexpr std::uint8_t byte(JedecPart::Command c) {
    return static_cast<std::uint8_t>(c);
}

// A part whose data gives no maximum uses the typical time as its limit, so a failing operation
// does not run out of time at the moment it starts.
std::uint64_t limit_ns(const Duration& d) {
    return d.maximum_ns ? d.maximum_ns : d.typical_ns;
}

}  // namespace

// Unlock addresses are cut down to the bits the part decodes: with a mask of 7FFh, 5555h becomes
// 555h and 2AAAh becomes 2AAh. Messages from expected() show these reduced addresses.
JedecPart::JedecPart(PartSpec params, const VirtualClock& clock, Faults faults)
    : FlashPart(std::move(params), clock, std::move(faults)),
      unlock_mask_(params_.unlock.decoded_mask),
      first_(params_.unlock.first & params_.unlock.decoded_mask),
      second_(params_.unlock.second & params_.unlock.decoded_mask) {
    is_lockout_sector_.assign(sector_count(), false);
    for (const std::uint32_t s : params_.lockout_sectors) {
        if (s < is_lockout_sector_.size()) is_lockout_sector_[s] = true;
    }
    erasing_.assign(sector_count(), false);
}

// The erase window counts as busy, as reads already return status there, though further sectors
// can still be added.
bool JedecPart::busy() {
    catch_up();
    return mode_ == Mode::programming || mode_ == Mode::erase_window || mode_ == Mode::erasing;
}

bool JedecPart::in_autoselect() {
    catch_up();
    return mode_ == Mode::autoselect;
}

std::uint8_t JedecPart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    catch_up();
    switch (mode_) {
        case Mode::read:
        case Mode::autoselect:
            // Until the switch has taken effect, reads show the mode the part is leaving.
            return (mode_ == Mode::autoselect) == (now() >= id_mode_switched_ns_)
                       ? autoselect_code(wrap(offset))
                       : cells_[wrap(offset)];
        default:
            return status(wrap(offset));
    }
}

void JedecPart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    // Settles the mode before the byte is judged. A second 30h written 60 us after the first finds
    // the window closed and the erase running, so it is reported and its sector is not added.
    catch_up();
    offset = wrap(offset);
    switch (mode_) {
        case Mode::programming:
        case Mode::erasing:
            // Reset is ignored until the operation ends, unless it has run out of time.
            if (value == byte(Command::reset) && now() >= dq5_at_ns_) {
                back_to_read();
            } else {
                report_unexpected(
                    offset, value,
                    now() >= dq5_at_ns_ ? "F0 (reset) after DQ5" : "nothing while busy");
            }
            return;
        case Mode::erase_window:
            if (value == byte(Command::sector_erase)) {
                report_sector_erase(offset);
                erasing_[sector_of(offset)] = true;
                // The time-out starts again from this write: sectors given at 0 and 40 us close
                // the window at 90 us. No unlock cycles are needed for the added sector.
                schedule(now() + SECTOR_ERASE_WINDOW_NS);
                return;
            }
            // Any other command inside the window drops the erase; it may itself be the
            // first cycle of a new sequence.
            if (value != byte(Command::reset)) {
                report_unexpected(offset, value, "30 (another sector) within 50 us");
            }
            // Must come before the step is set below, because it puts step_ back to idle and would
            // lose the first unlock of the new sequence.
            back_to_read();
            if (value == byte(Command::unlock_first) && at_first(offset)) {
                step_ = Step::first_unlock;
            }
            return;
        default:
            break;
    }
    command_cycle(offset, value);
}

void JedecPart::on_event(std::uint64_t t_ns) {
    if (mode_ == Mode::erase_window) {
        std::uint32_t count = 0;
        for (std::uint32_t s = 0; s < erasing_.size(); ++s) {
            // Protected sectors are dropped when the window closes, not when they are named. If
            // none is left, the count of 0 selects the short protected time-out in start_erase().
            if (erasing_[s] && refuses(s)) erasing_[s] = false;
            if (erasing_[s]) ++count;
        }
        // Starts from the event's own time, not from now(): if the host next touches the part long
        // after the window closed, the erase is still timed from the closing.
        start_erase(t_ns, params_.sector_erase, count);
    } else {
        back_to_read();
    }
}

// Must be called while step_ still holds the step that went wrong, as the text describes what that
// step was waiting for.
std::string JedecPart::expected() const {
    const std::string first = " at " + hex(first_, 3);
    const std::string second = " at " + hex(second_, 3);
    switch (step_) {
        case Step::idle:
        case Step::erase_setup:
            return "AA" + first;
        case Step::first_unlock:
        case Step::erase_first_unlock:
            return "55" + second;
        case Step::second_unlock:
            return (mode_ == Mode::autoselect ? "90 or F0" : "A0, 80, 90 or F0") + first;
        case Step::program_data:
            return "program data";
        case Step::erase_second_unlock:
            break;
    }
    std::string erase = params_.sector_erase.typical_ns != 0
                            ? "30 (sector erase) or 10 (chip erase)" + first
                            : "10 (chip erase)" + first;
    if (!params_.lockout_sectors.empty()) erase += ", or 40 (boot-block lockout)" + first;
    return erase;
}

void JedecPart::command_cycle(std::uint32_t offset, std::uint8_t value) {
    const bool restart = value == byte(Command::unlock_first) && at_first(offset);
    // In the program data step F0h is data to be stored, so it must not be taken as a reset there.
    if (value == byte(Command::reset) && step_ != Step::program_data) {
        // XXX/F0 aborts any sequence and leaves autoselect; AA 55 F0 ends here too.
        if (mode_ == Mode::autoselect) {
            report(Operation::id_exit, offset, 0);
            id_mode_switched_ns_ = now() + params_.id_mode_switch_ns;
        }
        back_to_read();
        return;
    }
    switch (step_) {
        case Step::idle:
            break;
        case Step::first_unlock:
            if (value == byte(Command::unlock_second) && at_second(offset)) {
                step_ = Step::second_unlock;
                return;
            }
            break;
        case Step::second_unlock:
            if (!at_first(offset)) break;
            if (value == byte(Command::autoselect)) {
                if (mode_ != Mode::autoselect) {
                    report(Operation::id_entry, offset, 0);
                    id_mode_switched_ns_ = now() + params_.id_mode_switch_ns;
                }
                mode_ = Mode::autoselect;
                step_ = Step::idle;
                return;
            }
            // From autoselect, only another 90h or a reset is accepted at this point; a program or
            // erase needs an F0 first.
            if (mode_ != Mode::read) break;
            if (value == byte(Command::program)) {
                step_ = Step::program_data;
                return;
            }
            if (value == byte(Command::erase_setup)) {
                step_ = Step::erase_setup;
                return;
            }
            break;
        case Step::program_data:
            start_program(offset, value);
            return;
        case Step::erase_setup:
            if (value == byte(Command::unlock_first) && at_first(offset)) {
                step_ = Step::erase_first_unlock;
                return;
            }
            break;
        case Step::erase_first_unlock:
            if (value == byte(Command::unlock_second) && at_second(offset)) {
                step_ = Step::erase_second_unlock;
                return;
            }
            break;
        case Step::erase_second_unlock:
            // Parts that erase only as a whole (AT49F010/020/040) have no sector erase.
            if (value == byte(Command::sector_erase) && params_.sector_erase.typical_ns != 0) {
                open_erase_window(offset);
                return;
            }
            if (value == byte(Command::chip_erase) && at_first(offset)) {
                step_ = Step::idle;
                report(Operation::chip_erase, 0, params_.size_bytes);
                // Chip erase passes over protected sectors without an error. Its duration already
                // covers the whole part, so the multiple is 1 however many sectors are marked, or
                // 0 when all are protected.
                for (std::uint32_t s = 0; s < erasing_.size(); ++s) erasing_[s] = !refuses(s);
                const bool any =
                    std::find(erasing_.begin(), erasing_.end(), true) != erasing_.end();
                start_erase(now(), params_.chip_erase, any ? 1 : 0);
                return;
            }
            if (value == byte(Command::boot_block_lockout) && at_first(offset) &&
                !params_.lockout_sectors.empty()) {
                locked_out_ = true;
                step_ = Step::idle;
                return;
            }
            break;
    }
    // An unexpected cycle ends the sequence (the part reads what it read before); it may
    // itself be the first cycle of a new one.
    if (!(restart && step_ == Step::idle)) report_unexpected(offset, value, expected());
    step_ = restart ? Step::first_unlock : Step::idle;
}

void JedecPart::start_program(std::uint32_t offset, std::uint8_t value) {
    report(Operation::program, offset, 1);
    step_ = Step::idle;
    mode_ = Mode::programming;
    program_data_ = value;
    dq5_at_ns_ = NEVER_NS;
    // A protected sector keeps its data, but the part still shows program status for the short
    // time-out before on_event() returns it to array reads.
    if (refuses(sector_of(offset))) {
        schedule(now() + PROTECTED_PROGRAM_NS);
        return;
    }
    start_change(offset, offset + 1, now());
    const bool never = faults_.program_never_completes;
    const bool fails = fails_transiently();
    if (!fails && (!never || params_.reports_dq5)) program_cell(offset, value);
    // Success means the cell equals the data, so asking for a 1 where the cell holds 0 also fails:
    // 0Fh over F0h leaves 00h, and the part polls until the limit.
    if (cells_[offset] == value && !never && !fails) {
        schedule(now() + params_.byte_program.typical_ns);
    } else {
        give_up_at(now() + limit_ns(params_.byte_program));
    }
    // Has to follow the scheduling above, since it takes over the event time just set. On a DQ5
    // part that gave up, this is NEVER_NS.
    change_done_at(next_event_ns());
}

void JedecPart::report_sector_erase(std::uint32_t offset) {
    const std::uint32_t sector = sector_of(offset);
    report(Operation::erase, sector_start(sector), sector_size(sector));
}

void JedecPart::open_erase_window(std::uint32_t offset) {
    report_sector_erase(offset);
    step_ = Step::idle;
    mode_ = Mode::erase_window;
    // Marks from an earlier or dropped erase are still in the list and would be erased as well if
    // they were not cleared here.
    std::fill(erasing_.begin(), erasing_.end(), false);
    erasing_[sector_of(offset)] = true;
    dq5_at_ns_ = NEVER_NS;
    schedule(now() + SECTOR_ERASE_WINDOW_NS);
}

// Erases the marked sectors from at_ns on; multiple scales the durations (sectors
// erased one after another), and 0 means every target was protected.
void JedecPart::start_erase(std::uint64_t at_ns, const Duration& duration, std::uint32_t multiple) {
    mode_ = Mode::erasing;
    dq5_at_ns_ = NEVER_NS;
    if (multiple == 0) {
        schedule(at_ns + PROTECTED_ERASE_NS);
        return;
    }
    const auto first = static_cast<std::uint32_t>(
        std::find(erasing_.begin(), erasing_.end(), true) - erasing_.begin());
    // The reverse search finds the last marked sector: with sectors 2 and 5 of eight marked, first
    // is 2 and last is 5. The range recorded runs across the unmarked ones between, but the loop
    // below erases only marked sectors.
    const auto last = static_cast<std::uint32_t>(
        erasing_.rend() - std::find(erasing_.rbegin(), erasing_.rend(), true) - 1);
    start_change(sector_start(first), sector_start(last) + sector_size(last), at_ns);
    const bool never = faults_.erase_never_completes;
    const bool fails = fails_transiently();
    bool reached = !fails;
    for (std::uint32_t s = 0; s < erasing_.size(); ++s) {
        // A transient failure leaves the cells alone. So does an erase that never completes on a
        // part without DQ5; with DQ5 the cells are erased, yet the part stays busy until it is
        // reset.
        if (!erasing_[s] || fails || (never && !params_.reports_dq5)) continue;
        const std::uint32_t start = sector_start(s);
        const std::uint32_t end = start + sector_size(s);
        erase_cells(start, end);
        for (const Faults::StuckBits& stuck : faults_.stuck) {
            if (stuck.offset >= start && stuck.offset < end && cells_[stuck.offset] != 0xFF) {
                reached = false;
            }
        }
    }
    if (reached && !never) {
        schedule(at_ns + duration.typical_ns * multiple);
    } else {
        give_up_at(at_ns + limit_ns(duration) * multiple);
    }
    change_done_at(next_event_ns());
}

// With DQ5 no end is scheduled: the part stays busy, raises DQ5 at the limit and waits for a
// reset. Without it, the part simply goes back to array reads at the limit, and the host finds out
// by comparing the data.
void JedecPart::give_up_at(std::uint64_t limit_at_ns) {
    if (params_.reports_dq5) {
        schedule(NEVER_NS);
        dq5_at_ns_ = limit_at_ns;
    } else {
        schedule(limit_at_ns);
    }
}

void JedecPart::back_to_read() {
    mode_ = Mode::read;
    step_ = Step::idle;
    // Cancels an end or window event still waiting; if it fired later, it would reset step_ in the
    // middle of the next command sequence.
    schedule(NEVER_NS);
    dq5_at_ns_ = NEVER_NS;
}

std::uint8_t JedecPart::status(std::uint32_t offset) {
    // Flipped on every status read, so two reads in a row differ in DQ6, wherever they are made.
    // DQ2 follows the same flip, but only for addresses in a sector being erased.
    toggle_ = !toggle_;
    std::uint8_t s = toggle_ ? DQ6_TOGGLE : 0;
    if (now() >= dq5_at_ns_) s |= DQ5_EXCEEDED_TIME;
    switch (mode_) {
        case Mode::programming:
            // DQ7 shows the opposite of the data's top bit: programming 35h reads 1 there. During
            // an erase it stays 0, the opposite of the erased FFh.
            s |= without_bits(DQ7_DATA_POLLING, program_data_);
            break;
        case Mode::erasing:
            s |= DQ3_SECTOR_ERASE_TIMER;
            if (toggle_ && erasing_[sector_of(offset)]) s |= DQ2_TOGGLE;
            break;
        default:
            break;  // the erase window: DQ7 and DQ3 read 0
    }
    return s;
}

std::uint8_t JedecPart::autoselect_code(std::uint32_t offset) const {
    // On x16 parts in byte mode the codes sit two bytes apart, so byte address 2 gives the device
    // code.
    const std::uint32_t address =
        params_.id_layout == IdLayout::x16_byte_mode ? offset >> 1 : offset;
    // With the continuation layout, A8 picks the bank: address 001h reads 7Fh and 101h reads the
    // device code.
    const bool continuation_bank =
        params_.id_layout == IdLayout::continuation && (offset & EON_CODE_BANK_A8) == 0;
    switch (address & 3) {
        case JEDEC_ID_MAKER:
            return continuation_bank ? JEDEC_CONTINUATION : params_.maker_id;
        case JEDEC_ID_DEVICE:
            return continuation_bank ? JEDEC_CONTINUATION
                                     : static_cast<std::uint8_t>(params_.device_id);
        case JEDEC_ID_PROTECTION:
            return refuses(sector_of(offset)) || locked_out_ ? 0x01 : 0x00;
        default:
            return 0x00;
    }
}

// Sector locks are tested first and the board's boot-block unlock is not consulted here for them;
// it lifts just the lockout set by command 40h, which covers the listed lockout sectors and no
// others.
bool JedecPart::refuses(std::uint32_t sector) const {
    if (sector_locked(sector)) return true;
    return locked_out_ && !boot_block_unlocked_ && sector < is_lockout_sector_.size() &&
           is_lockout_sector_[sector];
}

}  // namespace kerfly::sim::flash
