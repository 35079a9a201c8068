#include "sim/flash/sst_status_part.h"

#include <algorithm>

#include "sim/flash/jedec.h"
#include "sim/machine/bits.h"

namespace kerfly::sim::flash {

namespace {

constexpr std::uint8_t byte(SstStatusPart::Command c) {
    return static_cast<std::uint8_t>(c);
}

}  // namespace

SstStatusPart::SstStatusPart(PartSpec params, const VirtualClock& clock, Faults faults)
    : FlashPart(std::move(params), clock, std::move(faults)) {}

void SstStatusPart::on_event(std::uint64_t /*t_ns*/) {
    sticky_ |= result_;
    result_ = 0;
    operation_ = Operation::none;
    schedule(NEVER_NS);
}

std::uint8_t SstStatusPart::status_register() const {
    return static_cast<std::uint8_t>(sticky_ | (busy() ? 0 : SR_READY));
}

std::uint8_t SstStatusPart::toggle_status() {
    toggle_ = !toggle_;
    std::uint8_t s = toggle_ ? DQ6_TOGGLE : 0;
    if (operation_ == Operation::program) s |= without_bits(DQ7_DATA_POLLING, program_data_);
    return s;
}

std::uint8_t SstStatusPart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    offset %= static_cast<std::uint32_t>(cells_.size());
    catch_up();
    if (mode_ == Mode::status) return status_register();
    if (busy()) return toggle_status();
    if (mode_ == Mode::identifier) {
        return (offset & 1) ? static_cast<std::uint8_t>(params_.device_id) : params_.maker_id;
    }
    return read_cell(offset);
}

void SstStatusPart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    offset %= static_cast<std::uint32_t>(cells_.size());
    catch_up();
    if (busy()) {
        if (value == byte(Command::read_status)) {
            mode_ = Mode::status;
        } else {
            report_unexpected(offset, value, "70 (read status)");
        }
        return;
    }
    const Pending pending = pending_;
    pending_ = Pending::none;
    switch (pending) {
        case Pending::program:
            program(offset, value);
            return;
        case Pending::erase_confirm:
            if (value == byte(Command::erase_confirm)) {
                erase(offset);
            } else {
                report_unexpected(offset, value, "D0 (erase confirm)");
                sticky_ |= SR_PROGRAM_ERROR | SR_ERASE_ERROR;
                mode_ = Mode::array;
            }
            return;
        case Pending::none:
            command(offset, value);
            return;
    }
}

void SstStatusPart::command(std::uint32_t offset, std::uint8_t value) {
    const bool was_identifier = mode_ == Mode::identifier;
    switch (static_cast<Command>(value)) {
        case Command::read_array:
            mode_ = Mode::array;
            break;
        case Command::read_identifier:
            mode_ = Mode::identifier;
            break;
        case Command::read_status:
            mode_ = Mode::status;
            break;
        case Command::clear_status:
            sticky_ = 0;
            break;
        case Command::program_setup:
            pending_ = Pending::program;
            mode_ = Mode::array;
            break;
        case Command::erase_setup:
            pending_ = Pending::erase_confirm;
            mode_ = Mode::array;
            break;
        default:
            mode_ = Mode::array;
            report_unexpected(offset, value, "FF, 90, 70, 50, 10 or 20");
            break;
    }
    const bool identifier = mode_ == Mode::identifier;
    if (identifier != was_identifier) {
        report(identifier ? flash::Operation::id_entry : flash::Operation::id_exit, offset, 0);
    }
}

void SstStatusPart::run(Operation operation, const Duration& duration, std::uint8_t error,
                        bool never_completes) {
    operation_ = operation;
    result_ = error;
    if (never_completes) {
        schedule(NEVER_NS);
    } else {
        schedule(now() + (error == 0 ? duration.typical_ns
                                     : std::max(duration.maximum_ns, duration.typical_ns)));
    }
    change_done_at(next_event_ns());
}

void SstStatusPart::program(std::uint32_t offset, std::uint8_t value) {
    report(flash::Operation::program, offset, 1);
    program_data_ = value;
    start_change(offset, offset + 1, now());
    const bool fails = fails_transiently();
    if (faults_.program_never_completes) {
        run(Operation::program, params_.byte_program, 0, true);
        return;
    }
    if (fails) {
        run(Operation::program, params_.byte_program, SR_PROGRAM_ERROR, false);
        return;
    }
    program_cell(offset, value);
    // The verify fails on a bit meant to clear that is still set.
    const bool failed = without_bits(read_cell(offset), value) != 0;
    run(Operation::program, params_.byte_program, failed ? SR_PROGRAM_ERROR : 0, false);
}

void SstStatusPart::erase(std::uint32_t offset) {
    const std::uint32_t block = sector_of(offset);
    const std::uint32_t begin = sector_start(block);
    const std::uint32_t end = begin + sector_size(block);
    report(flash::Operation::erase, begin, end - begin);
    start_change(begin, end, now());
    const bool fails = fails_transiently();
    if (faults_.erase_never_completes) {
        run(Operation::erase, params_.sector_erase, 0, true);
        return;
    }
    if (fails) {
        run(Operation::erase, params_.sector_erase, SR_ERASE_ERROR, false);
        return;
    }
    erase_cells(begin, end);
    // A bit stuck at 0 fails the erase verify.
    const bool failed =
        std::any_of(faults_.stuck.begin(), faults_.stuck.end(), [&](const Faults::StuckBits& s) {
            return s.offset >= begin && s.offset < end && without_bits(s.mask, s.value) != 0;
        });
    run(Operation::erase, params_.sector_erase, failed ? SR_ERASE_ERROR : 0, false);
}

}  // namespace kerfly::sim::flash
