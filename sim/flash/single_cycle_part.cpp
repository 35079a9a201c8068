/*
 * Models flash that carries out a program or erase by itself after a two-write command.
 * bus_write() takes the setup code through command(), the second write goes to program() or
 * erase(), and these change the cells at once and call start(), which makes the part busy and
 * schedules the end. Until then bus_read() returns status() instead of data, so the early change
 * stays hidden. is_sst() splits two families: SST parts work without 12 V and guard their cells
 * with a read sequence, the others need VPP and raise DQ5 when time runs out.
 */
#include "sim/flash/single_cycle_part.h"

#include <algorithm>

#include "sim/flash/jedec.h"
#include "sim/machine/bits.h"

namespace kerfly::sim::flash {

SingleCyclePart::SingleCyclePart(PartSpec params, const VirtualClock& clock, Faults faults)
    : FlashPart(std::move(params), clock, std::move(faults)) {
    // SST parts start protected, so programs and erases are dropped until the unprotect reads
    // arrive; the other family never consults the flag.
    write_protected_ = is_sst();
}

std::uint8_t SingleCyclePart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    offset %= static_cast<std::uint32_t>(cells_.size());
    if (!is_sst() && !vpp()) {
        back_to_read();
        settle_weak_bits();
        return read_cell(offset);
    }
    // Counted before the state is looked at, so reads that return status or identifier codes also
    // advance or break the sequence.
    if (is_sst()) track_protect_reads(offset);
    catch_up();
    if (state_ == State::busy) return status();
    if (state_ == State::identifier) {
        return (offset & 1) ? static_cast<std::uint8_t>(params_.device_id) : params_.maker_id;
    }
    return read_cell(offset);
}

void SingleCyclePart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    offset %= static_cast<std::uint32_t>(cells_.size());
    if (!is_sst() && !vpp()) {
        back_to_read();  // without 12 V the register is held at read
        report_unexpected(offset, value, "nothing without 12 V on VPP");
        return;
    }
    // A write in between breaks the protect sequence: its reads must follow one another directly.
    protect_reads_ = 0;
    catch_up();
    if (state_ == State::busy) {
        // Only a reset after DQ5 has given up gets through.
        if (value == static_cast<std::uint8_t>(Command::reset) && now() >= time_limit_ns_) {
            back_to_read();
        } else {
            report_unexpected(
                offset, value,
                now() >= time_limit_ns_ ? "FF (reset) after DQ5" : "nothing while busy");
        }
        return;
    }
    switch (state_) {
        // Any value is taken as data here, so a single FF is programmed and does not act as a
        // reset.
        case State::program_setup:
            program(offset, value);
            return;
        case State::chip_erase_setup:
            if (value == static_cast<std::uint8_t>(Command::chip_erase)) {
                erase(0, static_cast<std::uint32_t>(cells_.size()), params_.chip_erase);
            } else {
                report_unexpected(offset, value, "30 (chip erase)");
                state_ = State::read;
            }
            return;
        case State::sector_erase_setup:
            if (value == static_cast<std::uint8_t>(Command::sector_erase_confirm)) {
                // The sector comes from the address of the confirming D0 write; the address of the
                // 20 before it is not kept.
                const std::uint32_t sector = sector_of(offset);
                erase(sector_start(sector), sector_start(sector) + sector_size(sector),
                      params_.sector_erase);
            } else {
                report_unexpected(offset, value, "D0 (sector erase)");
                state_ = State::read;
            }
            return;
        default:
            if (!command(value)) {
                report_unexpected(offset, value,
                                  is_sst() ? "FF, 90, 10, 30 or 20" : "00, FF, 90, 80, 10 or 30");
            }
            return;
    }
}

void SingleCyclePart::on_event(std::uint64_t /*t_ns*/) {
    back_to_read();
}

void SingleCyclePart::back_to_read() {
    state_ = State::read;
    // Cancels the pending end as well. Left in place, the end of an abandoned operation could
    // later throw the part out of identifier mode or a setup state.
    schedule(NEVER_NS);
}

// Codes of the other family return false but still put the part in read mode: 80 and 00 are
// refused on SST, 20 on the rest.
bool SingleCyclePart::command(std::uint8_t value) {
    const bool identifier =
        value == static_cast<std::uint8_t>(Command::read_identifier) ||
        (!is_sst() && value == static_cast<std::uint8_t>(Command::read_identifier_alternate));
    // Has to run before state_ changes; only a switch into or out of identifier mode is reported.
    if (identifier != (state_ == State::identifier)) {
        report(identifier ? flash::Operation::id_entry : flash::Operation::id_exit, 0, 0);
    }
    switch (static_cast<Command>(value)) {
        case Command::read_identifier:
            state_ = State::identifier;
            return true;
        case Command::read_identifier_alternate:
            state_ = is_sst() ? State::read : State::identifier;
            return !is_sst();
        case Command::program_setup:
            state_ = State::program_setup;
            return true;
        case Command::chip_erase:
            state_ = State::chip_erase_setup;
            return true;
        case Command::sector_erase_setup:
            state_ = is_sst() ? State::sector_erase_setup : State::read;
            return is_sst();
        case Command::read:
            state_ = State::read;
            return !is_sst();
        case Command::reset:
            state_ = State::read;
            return true;
        default:
            state_ = State::read;
            return false;
    }
}

void SingleCyclePart::start(Operation operation, const Duration& duration, Outcome outcome) {
    operation_ = operation;
    state_ = State::busy;
    const std::uint64_t limit_ns = now() + duration.longest_ns();
    // SST parts have no DQ5, so their limit is never reached, and with it the FF that bus_write()
    // accepts from a busy part.
    time_limit_ns_ = is_sst() ? NEVER_NS : limit_ns;
    switch (outcome) {
        case Outcome::reached:
            schedule(now() + duration.typical_ns);
            break;
        case Outcome::gives_up:
            // Without DQ5 the algorithm stops at its limit and the part reads again.
            schedule(is_sst() ? limit_ns : NEVER_NS);
            break;
        case Outcome::never_ends:
            // No event will end this. A part with DQ5 still raises it at the limit and can then be
            // reset; an SST part stays busy.
            schedule(NEVER_NS);
            break;
    }
    // Follows the switch because it passes on the end time just scheduled.
    change_done_at(next_event_ns());
}

void SingleCyclePart::program(std::uint32_t offset, std::uint8_t value) {
    report(flash::Operation::program, offset, 1);
    // A protected part reports the attempt but never turns busy: the next read returns array data.
    if (is_sst() && write_protected_) {
        state_ = State::read;
        return;
    }
    program_data_ = value;
    start_change(offset, offset + 1, now());
    // Drawn before the lasting fault is checked, so the call is made whichever of the two decides
    // the outcome.
    const bool fails = fails_transiently();
    if (faults_.program_never_completes) {
        start(Operation::program, params_.byte_program, Outcome::never_ends);
        return;
    }
    if (fails) {
        start(Operation::program, params_.byte_program, Outcome::gives_up);
        return;
    }
    program_cell(offset, value);
    // Am28F010A verifies the whole byte: a stuck bit, or a 1 asked of a programmed 0,
    // never passes.
    const bool failed = !is_sst() && read_cell(offset) != value;
    // Asking F0 of a cell holding 0F leaves 00, so the operation gives up and DQ5 rises at the
    // limit. On SST it ends at the typical time regardless, and only a read-back shows the
    // difference.
    start(Operation::program, params_.byte_program, failed ? Outcome::gives_up : Outcome::reached);
}

void SingleCyclePart::erase(std::uint32_t begin, std::uint32_t end, const Duration& duration) {
    // The name reported depends on size alone: a range as large as the part counts as a chip
    // erase.
    report(
        end - begin == params_.size_bytes ? flash::Operation::chip_erase : flash::Operation::erase,
        begin, end - begin);
    if (is_sst() && write_protected_) {
        state_ = State::read;
        return;
    }
    start_change(begin, end, now());
    const bool fails = fails_transiently();
    if (faults_.erase_never_completes) {
        start(Operation::erase, duration, Outcome::never_ends);
        return;
    }
    if (fails) {
        start(Operation::erase, duration, Outcome::gives_up);
        return;
    }
    erase_cells(begin, end);
    bool failed = false;
    // Only bits stuck at 0 stop an erase, as erased bits read 1. Mask 0x81 with value 0x80 leaves
    // 0x01, which fails; value 0x81 leaves nothing and passes.
    for (const Faults::StuckBits& s : faults_.stuck) {
        if (!is_sst() && s.offset >= begin && s.offset < end &&
            without_bits(s.mask, s.value) != 0) {
            failed = true;
        }
    }
    start(Operation::erase, duration, failed ? Outcome::gives_up : Outcome::reached);
}

// Each call flips DQ6, so two reads in a row differ while busy. toggle_ carries over between
// operations, so the first value is not fixed.
std::uint8_t SingleCyclePart::status() {
    std::uint8_t s = toggle_ ? DQ6_TOGGLE : 0;
    toggle_ = !toggle_;
    // DQ7 shows the complement of the data bit: 1 while 7F is programmed, 0 for 80. During an
    // erase it stays 0, against the 1 of an erased cell.
    if (operation_ == Operation::program) s |= without_bits(DQ7_DATA_POLLING, program_data_);
    if (now() >= time_limit_ns_) s |= DQ5_EXCEEDED_TIME;
    return s;
}

// protect_reads_ counts the addresses matched so far. Both sequences share all but the last read,
// which decides between unprotecting and protecting.
void SingleCyclePart::track_protect_reads(std::uint32_t offset) {
    const std::size_t last = SST_UNPROTECT_READS.size() - 1;
    if (protect_reads_ == last &&
        (offset == SST_UNPROTECT_READS[last] || offset == SST_PROTECT_LAST_READ)) {
        write_protected_ = offset == SST_PROTECT_LAST_READ;
        protect_reads_ = 0;
        return;
    }
    if (offset == SST_UNPROTECT_READS[protect_reads_]) {
        ++protect_reads_;
    } else {
        // A wrong address may itself be the start of a new try, so it counts as the first read if
        // it matches. At the last step a match has already returned above, so the index never
        // passes the end of the table.
        protect_reads_ = offset == SST_UNPROTECT_READS[0] ? 1 : 0;
    }
}

}  // namespace kerfly::sim::flash
