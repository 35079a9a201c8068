/*
 * Models flash whose cells switch once enough pulse time has built up on them, with an optional
 * automatic chip erase beside it. bus_write() steers state_; the write that completes a program or
 * erase command records pulse_start_ns_ and schedules the stop timer. The next write or on_event()
 * then goes through end_pulse(), which credits the time to the byte or to the whole array and
 * switches the cells that have had enough. Both bus calls run catch_up() before they look at
 * state_, and a loss of 12 V drops whatever was going on.
 */
#include "sim/flash/quick_pulse_part.h"

#include <algorithm>

#include "sim/flash/jedec.h"

namespace kerfly::sim::flash {

QuickPulsePart::QuickPulsePart(PartSpec params, const VirtualClock& clock, Faults faults,
                               QuickPulseOptions options)
    : FlashPart(std::move(params), clock, std::move(faults)),
      options_(options),
      over_erased_(cells_.size(), 0) {}

// The draw depends only on seed, address and salt, so a byte needs the same pulses every time it
// is asked. Bits use salts 1 to 8 and the erase uses 0x100, which keeps their draws apart.
std::uint32_t QuickPulsePart::hash(std::uint32_t offset, std::uint32_t salt) const {
    // murmur3's finaliser: cheap, and neighbouring addresses draw unrelated values.
    std::uint32_t h = options_.seed ^ (offset * 0x9E3779B1u) ^ (salt * 0x85EBCA6Bu);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t QuickPulsePart::program_pulses_needed(std::uint32_t offset, unsigned bit) const {
    // Most bits take one pulse; about one in sixteen takes two or three.
    const std::uint32_t draw = hash(offset, bit + 1) % 32;
    // Draws 0 to 29 give one pulse, 30 gives two and 31 gives three; an over-erased byte therefore
    // needs 31 to 33 per bit.
    const std::uint32_t pulses = draw < 30 ? 1 : draw == 30 ? 2 : 3;
    return pulses + (over_erased_[offset] ? OVER_ERASE_PROGRAM_PULSES : 0);
}

std::uint32_t QuickPulsePart::erase_pulses_needed(std::uint32_t offset) const {
    // Whole erase pulses in the typical time, at least 1 so that no byte counts as erased after
    // zero time.
    const std::uint32_t typical = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, params_.chip_erase.typical_ns / ERASE_PULSE_NS));
    // Rounding up keeps the minimum at 1 or more. A typical time of 1 s is 100 pulses, so least is
    // 50 and the result lies in 50 to 100.
    const std::uint32_t least = (typical + 1) / 2;
    return least + hash(offset, 0x100) % (typical - least + 1);
}

std::uint64_t QuickPulsePart::program_pulse_ns() const {
    return params_.byte_program.typical_ns != 0 ? params_.byte_program.typical_ns
                                                : DEFAULT_PROGRAM_PULSE_NS;
}

// Only meaningful while a pulse is applied: every state but programming gets the erase limit.
std::uint64_t QuickPulsePart::pulse_limit_ns() const {
    return state_ == State::programming ? program_pulse_ns() : ERASE_PULSE_NS;
}

void QuickPulsePart::on_event(std::uint64_t /*t_ns*/) {
    if (state_ == State::auto_erasing) {
        state_ = State::read;
        schedule(NEVER_NS);
        return;
    }
    // A pulse that reaches its stop timer is credited with exactly its limit, whatever the clock
    // says when the event is handled.
    end_pulse(pulse_limit_ns());
}

// Leaves state_ at programming or erasing, so the verify command is still accepted after the stop
// timer has run out; pulsing() tells whether a pulse is still applied. Clearing the start and the
// timer keeps the same pulse from being credited twice.
void QuickPulsePart::end_pulse(std::uint64_t pulse_ns) {
    const std::uint64_t end_ns = pulse_start_ns_ + pulse_ns;
    pulse_start_ns_ = NEVER_NS;
    schedule(NEVER_NS);
    if (state_ == State::programming) {
        finish_program_pulse(pulse_ns);
        programmed_until(end_ns);
    } else {
        finish_erase_pulse(pulse_ns);
    }
}

// Abandons a running pulse without crediting its time, since neither finish function is called.
void QuickPulsePart::hold_at_read() {
    state_ = State::read;
    pulse_start_ns_ = NEVER_NS;
    schedule(NEVER_NS);
}

void QuickPulsePart::finish_program_pulse(std::uint64_t pulse_ns) {
    // Done even for a failing pulse: the next erase pulse then opens a new erase and looks at the
    // cells afresh.
    erase_open_ = false;
    if (pulse_fails_) return;  // the cells take nothing from it
    // The account belongs to one address and data pair; a change of either starts it at zero.
    if (latch_ != program_target_ || program_data_ != program_target_data_) {
        program_target_ = latch_;
        program_target_data_ = program_data_;
        program_time_ns_ = 0;
    }
    program_time_ns_ += pulse_ns;
    if (faults_.program_never_completes) return;
    const std::uint8_t cell = read_cell(latch_);
    std::uint8_t switched = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
        // Programming only takes bits from 1 to 0, so bits wanted as 1 or already 0 are passed
        // over.
        if ((program_data_ & mask) || !(cell & mask)) continue;
        // With 10 us pulses, a bit needing two stays 1 at 10 us and switches once the account
        // reaches 20 us.
        if (program_time_ns_ >= program_pulses_needed(latch_, bit) * program_pulse_ns()) {
            switched |= mask;
        }
    }
    // Zeros mark only the bits that switched: switched 0x05 passes 0xFA, which leaves the other
    // six alone.
    if (switched != 0) program_cell(latch_, static_cast<std::uint8_t>(~switched));
}

void QuickPulsePart::start_erase_pulse() {
    report(flash::Operation::erase, 0, params_.size_bytes);
    if (!erase_open_) {
        erase_open_ = true;
        erase_time_ns_ = 0;
        // Taken only at the first pulse of an erase. Taken again later, it would mark bytes this
        // erase had already brought to FF. A byte at 00 here loses an earlier mark.
        for (std::size_t i = 0; i < cells_.size(); ++i) over_erased_[i] = cells_[i] != 0x00;
    }
    state_ = State::erasing;
    pulse_fails_ = fails_transiently();
    pulse_start_ns_ = now();
    schedule(pulse_start_ns_ + ERASE_PULSE_NS);
}

void QuickPulsePart::finish_erase_pulse(std::uint64_t pulse_ns) {
    if (pulse_fails_) return;
    erase_time_ns_ += pulse_ns;
    if (faults_.erase_never_completes) return;
    const std::uint32_t size = static_cast<std::uint32_t>(cells_.size());
    for (std::uint32_t i = 0; i < size; ++i) {
        // Each byte has its own threshold, so the array erases piecemeal: a byte needing 60 pulses
        // turns FF when the account reaches 600 ms, while slower ones still hold their data.
        if (cells_[i] != 0xFF && erase_pulses_needed(i) * ERASE_PULSE_NS <= erase_time_ns_) {
            erase_cells(i, i + 1);
        }
    }
}

// A read never ends a pulse; during one it returns the array byte at the address.
std::uint8_t QuickPulsePart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    if (!vpp()) {
        hold_at_read();
        settle_weak_bits();
        return read_cell(offset);
    }
    catch_up();
    switch (state_) {
        case State::identifier:
            return (offset & 1) ? static_cast<std::uint8_t>(params_.device_id) : params_.maker_id;
        case State::erase_verify:
        case State::program_verify:
            // The address on the bus is ignored: verify reads return the byte latched earlier.
            return read_cell(latch_);
        case State::auto_erasing:
            toggle_ = !toggle_;
            return toggle_ ? DQ6_TOGGLE : 0x00;
        default:
            return read_cell(offset);
    }
}

void QuickPulsePart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    offset %= static_cast<std::uint32_t>(cells_.size());
    if (!vpp()) {
        hold_at_read();
        report_unexpected(offset, value, "nothing without 12 V on VPP");
        return;
    }
    catch_up();
    // Must come before the switch, because end_pulse() picks program or erase from state_. A
    // verify written 6 us into a program pulse credits 6 us.
    if (pulsing()) end_pulse(now() - pulse_start_ns_);
    switch (state_) {
        case State::erase_setup:
            if (value == static_cast<std::uint8_t>(Command::erase_setup)) {
                start_erase_pulse();
            } else {
                report_unexpected(offset, value, "20 (erase)");
                state_ = State::read;
            }
            return;
        // Whatever is written here is data, FF included; FF has no bit to switch, but its pulse
        // still runs and closes an open erase.
        case State::program_setup:
            report(flash::Operation::program, offset, 1);
            latch_ = offset;
            program_data_ = value;
            state_ = State::programming;
            pulse_fails_ = fails_transiently();
            pulse_start_ns_ = now();
            schedule(pulse_start_ns_ + program_pulse_ns());
            return;
        case State::programming:
            if (value == static_cast<std::uint8_t>(Command::program_verify)) {
                state_ = State::program_verify;
                return;
            }
            break;
        case State::erasing:
            if (value == static_cast<std::uint8_t>(Command::erase_verify)) {
                latch_ = offset;
                state_ = State::erase_verify;
                return;
            }
            break;
        case State::auto_erase_setup:
            if (value == static_cast<std::uint8_t>(Command::auto_chip_erase)) {
                // The automatic erase pre-programs the array itself: no over-erasure.
                report(flash::Operation::chip_erase, 0, params_.size_bytes);
                erase_open_ = false;
                std::fill(over_erased_.begin(), over_erased_.end(), 0);
                const bool fails = fails_transiently();
                // The cells change at once, while reads give the toggling status until the event.
                // An erase that never completes schedules none, so only losing 12 V ends it.
                if (!faults_.erase_never_completes && !fails)
                    erase_cells(0, static_cast<std::uint32_t>(cells_.size()));
                schedule(faults_.erase_never_completes ? NEVER_NS
                         : fails                       ? now() + params_.chip_erase.longest_ns()
                                                       : now() + params_.chip_erase.typical_ns);
                state_ = State::auto_erasing;
            } else {
                report_unexpected(offset, value, "30 (automatic chip erase)");
                state_ = State::read;
            }
            return;
        case State::auto_erasing:
            report_unexpected(offset, value, "nothing while busy");
            return;
        default:
            break;
    }
    if (!command(offset, value)) {
        report_unexpected(offset, value,
                          options_.auto_chip_erase ? "00, 90, 80, 20, A0, 40, C0, FF or 30"
                                                   : "00, 90, 80, 20, A0, 40, C0 or FF");
    }
}

// Any code other than 90 or 80 leaves identifier mode, even one the part refuses.
bool QuickPulsePart::command(std::uint32_t offset, std::uint8_t value) {
    const bool identifier = value == static_cast<std::uint8_t>(Command::read_identifier) ||
                            value == static_cast<std::uint8_t>(Command::read_identifier_alternate);
    // Compared before state_ changes, so only a real entry or exit is reported; a second 90 in a
    // row reports nothing.
    if (identifier != (state_ == State::identifier)) {
        report(identifier ? flash::Operation::id_entry : flash::Operation::id_exit, offset, 0);
    }
    switch (static_cast<Command>(value)) {
        case Command::read:
        case Command::reset:
            state_ = State::read;
            return true;
        case Command::read_identifier:
        case Command::read_identifier_alternate:
            state_ = State::identifier;
            return true;
        case Command::erase_setup:
            state_ = State::erase_setup;
            return true;
        case Command::erase_verify:
            latch_ = offset;
            state_ = State::erase_verify;
            return true;
        case Command::program_setup:
            state_ = State::program_setup;
            return true;
        // Keeps latch_, so the read returns the byte at the address latched last.
        case Command::program_verify:
            state_ = State::program_verify;
            return true;
        case Command::auto_chip_erase:
            state_ = options_.auto_chip_erase ? State::auto_erase_setup : State::read;
            return options_.auto_chip_erase;
    }
    // Reached by values outside the enum, as the switch has no default.
    state_ = State::read;
    return false;
}

}  // namespace kerfly::sim::flash
