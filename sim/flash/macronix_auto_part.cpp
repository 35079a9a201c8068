/*
 * Models a 12 V flash whose single-cycle commands drive a small state machine. With VPP up, reads
 * and writes first let due events run through catch_up(), then act on state_. A write either
 * reaches command(), which picks the next state, or is taken as the second cycle of a program or
 * erase. Those two change the cells at once, and run() then keeps the part busy until a scheduled
 * event. That event, or the loss of VPP, brings it back to read.
 */
#include "sim/flash/macronix_auto_part.h"

#include <algorithm>

#include "sim/flash/jedec.h"
#include "sim/machine/bits.h"

namespace kerfly::sim::flash {

namespace {

constexpr std::uint8_t byte(MacronixAutoPart::Command c) {
    return static_cast<std::uint8_t>(c);
}

}  // namespace

MacronixAutoPart::MacronixAutoPart(PartSpec params, const VirtualClock& clock, Faults faults)
    : FlashPart(std::move(params), clock, std::move(faults)) {}

// The busy() test has to come before state_ is overwritten, or an interrupted algorithm would pass
// unnoticed. Clearing the schedule keeps its end event from firing later.
void MacronixAutoPart::hold_at_read() {
    if (busy()) lose_power();
    state_ = State::read;
    schedule(NEVER_NS);
}

void MacronixAutoPart::on_event(std::uint64_t /*t_ns*/) {
    state_ = State::read;
    schedule(NEVER_NS);
}

std::uint8_t MacronixAutoPart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    offset %= static_cast<std::uint32_t>(cells_.size());
    if (!vpp()) {
        hold_at_read();
        settle_weak_bits();
        return read_cell(offset);
    }
    // An algorithm whose end time has passed must finish here, or busy() would still answer with
    // status.
    catch_up();
    if (busy()) return status();
    if (state_ == State::identifier) {
        return (offset & 1) ? static_cast<std::uint8_t>(params_.device_id) : params_.maker_id;
    }
    // Both setup states read the array too, and the read leaves them standing: 40, a read, then
    // the data still programs.
    return read_cell(offset);
}

void MacronixAutoPart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    offset %= static_cast<std::uint32_t>(cells_.size());
    if (!vpp()) {
        hold_at_read();
        report_unexpected(offset, value, "nothing without 12 V on VPP");
        return;
    }
    catch_up();
    switch (state_) {
        case State::programming:
        case State::erasing:
            report_unexpected(offset, value, "nothing while busy");
            return;
        // Whatever byte comes now is data, never a command. 40 then FF on a cell holding 55 asks
        // for bits it cannot raise and runs to the maximum time.
        case State::program_setup:
            program(offset, value);
            return;
        case State::erase_setup:
            if (value == byte(Command::erase_confirm)) {
                erase();
            } else {
                // The wrong byte is used up, not decoded: 20 then 90 ends in read, not in
                // identifier.
                report_unexpected(offset, value, "D0 (erase confirm)");
                state_ = State::read;
            }
            return;
        case State::read:
        case State::identifier:
            command(offset, value);
            return;
    }
}

void MacronixAutoPart::command(std::uint32_t offset, std::uint8_t value) {
    // Kept from before the switch so that entry and exit are reported on a change alone: a second
    // 90 reports nothing, while 40 out of identifier reports an exit.
    const bool was_identifier = state_ == State::identifier;
    switch (static_cast<Command>(value)) {
        case Command::read:
        case Command::reset:
            state_ = State::read;
            break;
        case Command::read_identifier:
            state_ = State::identifier;
            break;
        case Command::program_setup:
            state_ = State::program_setup;
            break;
        case Command::erase_setup:
            state_ = State::erase_setup;
            break;
        default:
            state_ = State::read;
            report_unexpected(offset, value, "00, FF, 90, 40 or 20");
            break;
    }
    const bool identifier = state_ == State::identifier;
    if (identifier != was_identifier) {
        report(identifier ? flash::Operation::id_entry : flash::Operation::id_exit, offset, 0);
    }
}

void MacronixAutoPart::run(State state, const Duration& duration, bool reached,
                           bool never_completes) {
    state_ = state;
    if (never_completes) {
        schedule(NEVER_NS);
    } else {
        // Taking the larger of the two times keeps a failing run from ending before a good one
        // where the maximum is given as less than the typical time.
        schedule(now() + (reached ? duration.typical_ns
                                  : std::max(duration.maximum_ns, duration.typical_ns)));
    }
    // Reads back the time just scheduled, so it must follow schedule().
    change_done_at(next_event_ns());
}

void MacronixAutoPart::program(std::uint32_t offset, std::uint8_t value) {
    report(flash::Operation::program, offset, 1);
    program_data_ = value;
    start_change(offset, offset + 1, now());
    const bool never = faults_.program_never_completes;
    const bool fails = fails_transiently();
    if (!never && !fails) program_cell(offset, value);
    // The read-back is the verify: 3C programmed over F0 leaves 30, so the maximum time applies. A
    // transient failure is tested apart, since the untouched cell may already hold the value.
    run(State::programming, params_.byte_program, !fails && read_cell(offset) == value, never);
}

void MacronixAutoPart::erase() {
    const auto size = static_cast<std::uint32_t>(cells_.size());
    report(flash::Operation::chip_erase, 0, size);
    start_change(0, size, now());
    const bool never = faults_.erase_never_completes;
    const bool fails = fails_transiently();
    if (!never && !fails) erase_cells(0, size);
    // A bit stuck at 0 never passes the erase verify.
    const bool reached =
        !fails && std::none_of(faults_.stuck.begin(), faults_.stuck.end(),
                               [size](const Faults::StuckBits& s) {
                                   // What remains are the bits held at 0: mask 81 with value 80
                                   // leaves 01 and fails, mask 80 with value 80 leaves 0 and
                                   // passes.
                                   return s.offset < size && without_bits(s.mask, s.value) != 0;
                               });
    run(State::erasing, params_.chip_erase, reached, never);
}

std::uint8_t MacronixAutoPart::status() {
    // The toggle carries over from one operation to the next, so the level of the first poll means
    // nothing; the change between two reads does.
    toggle_ = !toggle_;
    std::uint8_t s = toggle_ ? DQ6_TOGGLE : 0;
    if (state_ == State::programming) s |= without_bits(DQ7_DATA_POLLING, program_data_);
    return s;
}

}  // namespace kerfly::sim::flash
