/*
 * Models flash that is written a page at a time, with software data protection (SDP), boot-block
 * lockout and an ID mode. A write in the ready mode goes to command_cycle(), which follows the
 * unlock sequences; bytes that are page data gather in a buffer through load_byte(). When no byte
 * arrives within the load window, on_event() calls close_load(), which applies any SDP change,
 * then erases and programs the page. Two deadlines run side by side, op_end_ns_ for loads and
 * operations and id_switch_ns_ for the ID mode, and a change to either has to be followed by
 * reschedule().
 */
#include "sim/flash/page_write_part.h"

#include <stdexcept>
#include <string>

#include "sim/machine/bits.h"
#include "sim/machine/hex.h"

namespace kerfly::sim::flash {

namespace {

// W29C020 ID mode: the first boot block's lockout reads at 00002, the last one's at
// 3FFF2 (7FFF2 on the 512 KB W29C040 and AT29C040A), FF locked and FE not.
constexpr std::uint32_t LOWER_LOCKOUT_DETECT = 0x00002;
// Counted back from the end of the sector: one that ends at 40000 gives 3FFF2.
constexpr std::uint32_t UPPER_LOCKOUT_DETECT_BELOW_END = 0x0000E;
constexpr std::uint8_t LOCKOUT_ON = 0xFF;
constexpr std::uint8_t LOCKOUT_OFF = 0xFE;

constexpr std::uint8_t byte(PageWritePart::Command c) {
    return static_cast<std::uint8_t>(c);
}

// Runs before the base class and the members are built, because they rely on these facts:
// page_mask_ is a usable mask only for a power of two, and a size in whole pages keeps the last
// page inside the cells. Zero is tested first, as the remainder would divide by it.
const PartSpec& checked(const PartSpec& params) {
    const std::uint32_t page = params.page_size;
    if (page == 0 || (page & (page - 1)) != 0 || params.size_bytes % page != 0) {
        throw std::invalid_argument(std::string(params.name) + ": page size " +
                                    std::to_string(page) + " is not a power of two");
    }
    if (params.page_load_window_ns == 0) {
        throw std::invalid_argument(std::string(params.name) + ": no page load window");
    }
    return params;
}

}  // namespace

// The initializers after the base read params_, the base's own member. The unlock addresses are
// stored with the undecoded bits already cleared.
PageWritePart::PageWritePart(PartSpec params, const VirtualClock& clock, Faults faults)
    : FlashPart(checked(params), clock, std::move(faults)),
      unlock_mask_(params_.unlock.decoded_mask),
      first_(params_.unlock.first & params_.unlock.decoded_mask),
      second_(params_.unlock.second & params_.unlock.decoded_mask),
      page_mask_(params_.page_size - 1u),
      locked_out_(sector_count(), false),
      sdp_enabled_(params_.ships_with_sdp),
      page_data_(params_.page_size, 0xFF),
      page_loaded_(params_.page_size, false) {}

// An open load window does not count as busy here, although bus_read() already answers with status
// once a byte is latched.
bool PageWritePart::busy() {
    catch_up();
    return mode_ == Mode::writing || mode_ == Mode::erasing;
}

bool PageWritePart::in_id_mode() {
    catch_up();
    return id_mode_;
}

bool PageWritePart::locked_out(std::uint32_t sector) const {
    return sector < locked_out_.size() && locked_out_[sector];
}

// Sectors outside the part's lockout list are ignored without a report, so their flags stay false.
void PageWritePart::set_locked_out(std::uint32_t sector, bool locked) {
    for (const std::uint32_t s : params_.lockout_sectors) {
        if (s == sector && s < locked_out_.size()) locked_out_[s] = locked;
    }
}

std::uint8_t PageWritePart::bus_read(std::uint32_t offset) {
    if (faults_.silent) return 0xFF;
    catch_up();
    // Polling may start right after the last byte: the load window already reads busy.
    if (mode_ == Mode::writing || mode_ == Mode::erasing ||
        (mode_ == Mode::loading && page_latched_)) {
        // DQ7 is the complement of the last byte, DQ6 alternates and the other six bits repeat
        // that byte: after A5 the reads alternate between 25 and 65.
        toggle_ = !toggle_;
        return static_cast<std::uint8_t>(without_bits(DQ7_DATA_POLLING, last_data_) |
                                         (toggle_ ? DQ6_TOGGLE : 0) |
                                         without_bits(last_data_, DQ7_DATA_POLLING | DQ6_TOGGLE));
    }
    offset = wrap(offset);
    return id_mode_ ? id_code(offset) : cells_[offset];
}

void PageWritePart::bus_write(std::uint32_t offset, std::uint8_t value) {
    if (faults_.silent) return;
    catch_up();
    offset = wrap(offset);
    switch (mode_) {
        case Mode::writing:
        case Mode::erasing:
            report_unexpected(offset, value, "nothing while busy");
            return;
        case Mode::loading:
            // While the window is open every write is page data, even AA at the unlock address;
            // commands are decoded again once it has closed.
            load_byte(offset, value);
            return;
        case Mode::ready:
            break;
    }
    if (command_cycle(offset, value)) return;
    // With SDP off, a byte that breaks a sequence is reported and still loaded: after AA at the
    // first unlock address, 12 at 0100 starts a page load there, while the AA is not stored.
    if (!sdp_enabled_ && !refuses(sector_of(offset))) {
        open_load(SdpChange::none);
        load_byte(offset, value);
    }
}

void PageWritePart::on_event(std::uint64_t /*t_ns*/) {
    // The earlier deadline is served first and the ID switch wins a tie; the other one stays
    // pending for the reschedule() below.
    if (id_switch_ns_ <= op_end_ns_) {
        id_mode_ = id_target_;
        id_switch_ns_ = NEVER_NS;
    } else if (mode_ == Mode::loading) {
        // The deadline lies 1 ns past the window so that a byte exactly at its end still loads.
        // With the last byte at 1000 and a window of 150000, the event falls at 151001 and the
        // write counts from 151000.
        close_load(op_end_ns_ - 1);
    } else {
        mode_ = Mode::ready;
        op_end_ns_ = NEVER_NS;
    }
    reschedule();
}

std::string PageWritePart::expected() const {
    const std::string first = " at " + hex(first_, 4);
    const std::string second = " at " + hex(second_, 4);
    switch (step_) {
        case Step::idle:
        case Step::long_setup:
            return "AA" + first;
        case Step::first_unlock:
        case Step::long_first_unlock:
            return "55" + second;
        case Step::second_unlock:
            return "A0, 80, 90 or F0" + first;
        case Step::long_second_unlock:
            return (params_.lockout_sectors.empty() ? "10, 20 or 60" : "10, 20, 40 or 60") + first;
        case Step::lockout_select:
            break;
    }
    return "a write inside the boot block to lock";
}

// Returns whether the write belonged to a command sequence.
bool PageWritePart::command_cycle(std::uint32_t offset, std::uint8_t value) {
    // Some cases clear step_ before they know whether the cycle fits, so the step at entry is kept
    // for the report at the end.
    const Step step = step_;
    const bool restart = value == byte(Command::unlock_first) && at_first(offset);
    switch (step_) {
        case Step::idle:
            break;
        case Step::first_unlock:
            if (value == byte(Command::unlock_second) && at_second(offset)) {
                step_ = Step::second_unlock;
                return true;
            }
            break;
        case Step::second_unlock:
            if (!at_first(offset)) break;
            step_ = Step::idle;
            switch (static_cast<Command>(value)) {
                case Command::protected_write:
                    // SDP is not on yet: the change waits for the window to close, and the bytes
                    // of this load pass because the mode is now loading.
                    open_load(SdpChange::enable);
                    return true;
                case Command::long_setup:
                    step_ = Step::long_setup;
                    return true;
                case Command::id_entry:
                    switch_id_mode(true);
                    return true;
                case Command::id_exit:
                    switch_id_mode(false);
                    return true;
                default:
                    break;
            }
            break;
        case Step::long_setup:
            if (value == byte(Command::unlock_first) && at_first(offset)) {
                step_ = Step::long_first_unlock;
                return true;
            }
            break;
        case Step::long_first_unlock:
            if (value == byte(Command::unlock_second) && at_second(offset)) {
                step_ = Step::long_second_unlock;
                return true;
            }
            break;
        case Step::long_second_unlock:
            if (!at_first(offset)) break;
            step_ = Step::idle;
            switch (static_cast<Command>(value)) {
                case Command::chip_erase:
                    chip_erase();
                    return true;
                case Command::sdp_disable:
                    open_load(SdpChange::disable);
                    return true;
                case Command::id_entry_long:
                    switch_id_mode(true);
                    return true;
                case Command::boot_block_lockout:
                    // A part without lockout sectors treats 40 as an unexpected cycle.
                    if (params_.lockout_sectors.empty()) break;
                    step_ = Step::lockout_select;
                    return true;
                default:
                    break;
            }
            break;
        case Step::lockout_select: {
            // The address alone selects the sector and the value is not looked at. A write outside
            // the lockout sectors locks nothing but still ends the sequence, and is not loaded as
            // data.
            step_ = Step::idle;
            const std::uint32_t sector = sector_of(offset);
            set_locked_out(sector, true);
            return true;
        }
    }
    // An unexpected cycle ends the sequence; it may itself be the first of a new one.
    // With SDP off a byte outside a sequence is page data, not a stray cycle.
    if (step != Step::idle || (!restart && sdp_enabled_)) {
        // expected() goes by step_, so the old step is put back for the report before the next
        // line sets the new one.
        step_ = step;
        report_unexpected(offset, value, expected());
    }
    // After AA 55 AA the last AA is reported, yet it stands as the first cycle of a new sequence,
    // so 55 may follow.
    step_ = restart ? Step::first_unlock : Step::idle;
    return restart;
}

// The window starts with the command itself, so a load that never gets a byte also closes.
void PageWritePart::open_load(SdpChange change) {
    mode_ = Mode::loading;
    sdp_change_ = change;
    page_latched_ = false;
    last_load_ns_ = now();
    op_end_ns_ = last_load_ns_ + params_.page_load_window_ns + 1;
    reschedule();
}

void PageWritePart::load_byte(std::uint32_t offset, std::uint8_t value) {
    if (!page_latched_) {
        // A refused first byte neither picks the page nor extends the window; a later byte in an
        // open sector still can.
        if (refuses(sector_of(offset))) return;
        page_latched_ = true;
        page_base_ = offset & ~page_mask_;
        std::fill(page_loaded_.begin(), page_loaded_.end(), false);
    }
    // Once the page is latched the upper address bits are dropped. With 256-byte pages, a first
    // byte at 1234 sets the base 1200, and a byte at 1310 then lands at 1210. A second byte for
    // the same index replaces the first.
    const std::uint32_t index = offset & page_mask_;
    page_data_[index] = value;
    page_loaded_[index] = true;
    last_data_ = value;
    last_load_ns_ = now();
    op_end_ns_ = last_load_ns_ + params_.page_load_window_ns + 1;
    reschedule();
}

// The window lapsed at at_ns: the protection changes and the loaded page is written.
void PageWritePart::close_load(std::uint64_t at_ns) {
    // Done before the test for loaded bytes, so the enable or disable sequence works with no data
    // after it.
    if (sdp_change_ == SdpChange::enable) sdp_enabled_ = true;
    if (sdp_change_ == SdpChange::disable) sdp_enabled_ = false;
    sdp_change_ = SdpChange::none;
    if (!page_latched_) {
        mode_ = Mode::ready;
        op_end_ns_ = NEVER_NS;
        return;
    }
    page_latched_ = false;
    std::uint32_t loaded = 0;
    for (const bool l : page_loaded_) loaded += l ? 1 : 0;
    report_at(at_ns, Operation::page_write, page_base_, loaded);
    start_change(page_base_, page_base_ + params_.page_size, at_ns);
    const bool fails = fails_transiently();
    if (!fails) {
        // The whole page is erased, not just the loaded bytes: loading 3 bytes of a 128-byte page
        // leaves the other 125 erased, so a caller must load all it wants to keep.
        erase_cells(page_base_, page_base_ + params_.page_size);
        for (std::uint32_t i = 0; i < params_.page_size; ++i) {
            if (page_loaded_[i]) program_cell(page_base_ + i, page_data_[i]);
        }
    }
    mode_ = Mode::writing;
    // Timed from the end of the window, not from now(), since the event may be handled late, on a
    // much later bus access. The caller, on_event(), does the rescheduling.
    op_end_ns_ = faults_.program_never_completes ? NEVER_NS
                 : fails                         ? at_ns + params_.page_write.longest_ns()
                                                 : at_ns + params_.page_write.typical_ns;
    change_done_at(op_end_ns_);
}

void PageWritePart::chip_erase() {
    // Reported before the lock test, so a refused erase shows up too; the part then stays ready
    // and its cells unchanged.
    report(Operation::chip_erase, 0, params_.size_bytes);
    for (std::uint32_t s = 0; s < locked_out_.size(); ++s) {
        if (refuses(s)) return;  // a locked boot block disables chip erase
    }
    start_change(0, params_.size_bytes, now());
    const bool fails = fails_transiently();
    if (!fails) erase_cells(0, params_.size_bytes);
    mode_ = Mode::erasing;
    // Makes bus_read() show DQ7 as 0 during the erase, with reads alternating between 3F and 7F.
    last_data_ = 0xFF;
    op_end_ns_ = faults_.erase_never_completes ? NEVER_NS
                 : fails                       ? now() + params_.chip_erase.longest_ns()
                                               : now() + params_.chip_erase.typical_ns;
    change_done_at(op_end_ns_);
    reschedule();
}

void PageWritePart::switch_id_mode(bool on) {
    report(on ? Operation::id_entry : Operation::id_exit, 0, 0);
    // id_mode_ keeps its old value until the event, so reads show the old view meanwhile. A second
    // command before then replaces the target and restarts the delay.
    id_target_ = on;
    id_switch_ns_ = now() + params_.id_mode_switch_ns;
    reschedule();
}

std::uint8_t PageWritePart::id_code(std::uint32_t offset) const {
    // The lockout addresses are compared in full and must come first, because the switch below
    // returns for any offset. It looks at the offset within the page alone, so the maker and
    // device codes repeat in every page.
    for (const std::uint32_t s : params_.lockout_sectors) {
        const std::uint32_t start = sector_start(s);
        const std::uint32_t detect = start == 0
                                         ? LOWER_LOCKOUT_DETECT
                                         : start + sector_size(s) - UPPER_LOCKOUT_DETECT_BELOW_END;
        if (offset == detect) return locked_out(s) ? LOCKOUT_ON : LOCKOUT_OFF;
    }
    switch (offset & page_mask_) {
        case JEDEC_ID_MAKER:
            return params_.maker_id;
        case JEDEC_ID_DEVICE:
            return static_cast<std::uint8_t>(params_.device_id);
        default:
            return 0x00;
    }
}

// Either lock is enough to refuse, for a page load as well as for a chip erase, where one refused
// sector stops the whole erase.
bool PageWritePart::refuses(std::uint32_t sector) const {
    return sector_locked(sector) || locked_out(sector);
}

}  // namespace kerfly::sim::flash
