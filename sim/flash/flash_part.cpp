/*
 * Keeps a flash chip's cells as a byte array and applies what programming, erasing, injected
 * faults and a power failure do to it. A derived model brackets its work with start_change and
 * change_done_at, and program_cell or erase_cells puts the final values in at once. Only
 * lose_power goes back to the saved bytes, to undo bits that had no time to switch. Events are
 * applied late, when catch_up finds the clock at or past due_ns_, so a changed decay time has to
 * be followed by reschedule_decay.
 */
#include "sim/flash/flash_part.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/machine/bits.h"

namespace kerfly::sim::flash {

namespace {

// Sums in 64 bits so that a large run cannot wrap round to a matching total. A size of zero is
// refused as well, because cell offsets are later taken modulo the array size.
PartSpec checked(PartSpec params) {
    std::uint64_t total = 0;
    for (const SectorRun& run : params.sectors) total += std::uint64_t{run.count} * run.size_bytes;
    if (total != params.size_bytes || params.size_bytes == 0) {
        throw std::invalid_argument(std::string(params.name) + ": sectors add up to " +
                                    std::to_string(total) + " bytes, the part has " +
                                    std::to_string(params.size_bytes));
    }
    return params;
}

// Stuck bits read their stuck value whatever the cell holds.
std::uint8_t with_stuck(std::uint8_t cell, const Faults::StuckBits& s) {
    return static_cast<std::uint8_t>(without_bits(cell, s.mask) | (s.value & s.mask));
}

}  // namespace

const char* operation_name(Operation operation) {
    switch (operation) {
        case Operation::program:
            return "program";
        case Operation::erase:
            return "erase";
        case Operation::chip_erase:
            return "chip-erase";
        case Operation::page_write:
            return "page-write";
        case Operation::id_entry:
            return "id-entry";
        case Operation::id_exit:
            return "id-exit";
        case Operation::unexpected:
            return "unexpected";
    }
    return "program";
}

FlashPart::FlashPart(PartSpec params, const VirtualClock& clock, Faults faults)
    : params_(checked(std::move(params))),
      clock_(clock),
      faults_(std::move(faults)),
      cells_(params_.size_bytes, 0xFF) {
    // Loading the array into itself copies nothing; it just puts the stuck bits into the freshly
    // erased cells.
    load(cells_);
}

void FlashPart::load(std::span<const std::uint8_t> contents) {
    // Shorter contents leave the rest of the array as it was; longer ones are cut at its end.
    const std::size_t count = std::min(contents.size(), cells_.size());
    if (contents.data() != cells_.data()) std::copy_n(contents.begin(), count, cells_.begin());
    for (const Faults::StuckBits& s : faults_.stuck) {
        if (s.offset < cells_.size()) {
            cells_[s.offset] = with_stuck(cells_[s.offset], s);
        }
    }
}

void FlashPart::start_change(std::uint32_t begin, std::uint32_t end, std::uint64_t start_ns) {
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(cells_.size()));
    change_.begin = begin;
    // An end at or below begin gives an empty snapshot, which lose_power takes as no operation in
    // progress.
    change_.before.assign(cells_.begin() + begin, cells_.begin() + std::max(begin, end));
    change_.start_ns = start_ns;
    change_.done_ns = NEVER_NS;
}

void FlashPart::run_events() {
    while (now() >= due_ns_) {
        // On a tie the model's own event goes first. It is handed its scheduled time, not the
        // current clock, so a late catch-up still dates it correctly.
        if (next_event_ns_ <= next_decay_ns_) {
            on_event(next_event_ns_);
        } else {
            decay_weak_bits();
        }
    }
}

void FlashPart::programmed_until(std::uint64_t done_ns) {
    // The programmed flags stay set, so a later call with a real end time picks these bits up.
    // With weak_decay_ns at 100000, an operation done at 5000 lets them decay at 105000.
    if (done_ns == NEVER_NS) return;
    for (WeakCharge& w : weak_) {
        if (!w.programmed) continue;
        w.programmed = false;
        w.decay_ns = done_ns + faults_.weak_decay_ns;
    }
    reschedule_decay();
}

void FlashPart::decay_weak_bits() {
    for (std::size_t i = 0; i < std::min(weak_.size(), faults_.weak.size()); ++i) {
        if (weak_[i].decay_ns > now()) continue;
        const Faults::WeakBits& weak = faults_.weak[i];
        weak_[i].decay_ns = NEVER_NS;
        // Decay turns the masked bits back to 1; restick follows because a bit stuck at 0 must win
        // over it.
        cells_[weak.offset] |= weak.mask;
        restick(weak.offset);
    }
    reschedule_decay();
}

void FlashPart::reschedule_decay() {
    next_decay_ns_ = NEVER_NS;
    for (const WeakCharge& w : weak_) next_decay_ns_ = std::min(next_decay_ns_, w.decay_ns);
    due_ns_ = std::min(next_event_ns_, next_decay_ns_);
}

void FlashPart::power_off() {
    for (std::size_t i = 0; i < std::min(weak_.size(), faults_.weak.size()); ++i) {
        // Skips bits that no program operation cleared, or that have decayed already, so zeros
        // that came in through load are kept.
        if (!weak_[i].programmed && weak_[i].decay_ns == NEVER_NS) continue;
        weak_[i] = {};
        cells_[faults_.weak[i].offset] |= faults_.weak[i].mask;
        restick(faults_.weak[i].offset);
    }
    reschedule_decay();
}

void FlashPart::restick(std::uint32_t offset) {
    for (const Faults::StuckBits& s : faults_.stuck) {
        if (s.offset == offset) cells_[offset] = with_stuck(cells_[offset], s);
    }
}

// Each bit the operation switches has done so by a time of its own, spread over the
// operation's length; one that never completes has switched none of the bits still due.
void FlashPart::lose_power() {
    // Operations that ended before the supply failed must be settled first, or they would be
    // treated as cut short.
    catch_up();
    const std::uint64_t t = now();
    if (change_.before.empty() || t >= change_.done_ns) return;
    const std::uint64_t length =
        change_.done_ns == NEVER_NS ? 0 : change_.done_ns - change_.start_ns;
    const std::uint64_t elapsed = t - std::min(t, change_.start_ns);
    for (std::uint32_t i = 0; i < change_.before.size(); ++i) {
        const std::uint32_t offset = change_.begin + i;
        const std::uint8_t before = change_.before[i];
        const std::uint8_t after = cells_[offset];
        std::uint8_t done = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            // The hash depends only on the bit's position, so a repeated run leaves the same
            // pattern. Scaled by length it becomes the bit's switching time: h = 0x80000000 and a
            // length of 1000 ns give 500, so the bit has switched after 600 ns but not after 400.
            std::uint32_t h = (offset * 8 + bit) * 0x9E3779B1u;
            h ^= h >> 15;
            h *= 0x85EBCA77u;
            h ^= h >> 13;
            if (length != 0 && (std::uint64_t{h} * length >> 32) < elapsed) done |= 1u << bit;
        }
        // With before 0xFF, after 0x00 and done 0x0F, the cell is left at 0xF0.
        cells_[offset] = static_cast<std::uint8_t>((after & done) | without_bits(before, done));
    }
    // An empty snapshot makes a second call do nothing.
    change_.before.clear();
    load(cells_);  // stuck bits stay stuck
}

std::uint32_t FlashPart::sector_count() const {
    std::uint32_t count = 0;
    for (const SectorRun& run : params_.sectors) count += run.count;
    return count;
}

// An offset past the end gives the last sector. With one 16384-byte sector followed by two of
// 8192, offset 24576 lies 8192 into the second run, so the result is 1 + 1 = 2.
std::uint32_t FlashPart::sector_of(std::uint32_t offset) const {
    std::uint64_t start = 0;
    std::uint32_t index = 0;
    for (const SectorRun& run : params_.sectors) {
        const std::uint64_t run_bytes = std::uint64_t{run.count} * run.size_bytes;
        if (run.size_bytes != 0 && offset < start + run_bytes) {
            return index + static_cast<std::uint32_t>((offset - start) / run.size_bytes);
        }
        start += run_bytes;
        index += run.count;
    }
    return index == 0 ? 0 : index - 1;
}

// An index past the last sector gives the total size, so the start of sector + 1 also serves as
// the end of any sector.
std::uint32_t FlashPart::sector_start(std::uint32_t sector) const {
    std::uint32_t start = 0;
    std::uint32_t index = 0;
    for (const SectorRun& run : params_.sectors) {
        for (std::uint32_t i = 0; i < run.count; ++i, ++index) {
            if (index == sector) return start;
            start += run.size_bytes;
        }
    }
    return start;
}

std::uint32_t FlashPart::sector_size(std::uint32_t sector) const {
    std::uint32_t index = 0;
    for (const SectorRun& run : params_.sectors) {
        if (sector < index + run.count) return run.size_bytes;
        index += run.count;
    }
    return 0;
}

// The board's unlock overrides the whole list; lockout_sectors is not consulted here.
bool FlashPart::sector_locked(std::uint32_t sector) const {
    if (boot_block_unlocked_) return false;
    return std::find(params_.locked_sectors.begin(), params_.locked_sectors.end(), sector) !=
           params_.locked_sectors.end();
}

std::uint8_t FlashPart::read_cell(std::uint32_t offset) const {
    // Offsets past the end wrap: in a part of 0x20000 bytes, 0x20010 reads cell 0x10.
    return cells_[offset % cells_.size()];
}

void FlashPart::program_cell(std::uint32_t offset, std::uint8_t value) {
    offset %= static_cast<std::uint32_t>(cells_.size());
    const std::uint8_t before = cells_[offset];
    cells_[offset] = before & value;
    // Comes before the weak-bit test, so that a bit stuck at 1 does not count as cleared.
    restick(offset);
    if (faults_.weak.empty()) return;
    weak_.resize(faults_.weak.size());
    for (std::size_t i = 0; i < weak_.size(); ++i) {
        const Faults::WeakBits& weak = faults_.weak[i];
        // Matches only weak bits that this write took from 1 to 0. With mask 0x01, going from 0xFF
        // to 0xFE marks the entry, while writing 0xFE again leaves its running decay time alone.
        if (weak.offset == offset && (before & without_bits(weak.mask, cells_[offset])) != 0) {
            weak_[i] = {.programmed = true, .decay_ns = NEVER_NS};
        }
    }
    reschedule_decay();
}

void FlashPart::erase_cells(std::uint32_t begin, std::uint32_t end) {
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(cells_.size()));
    std::fill(cells_.begin() + begin, cells_.begin() + end, 0xFF);
    for (const Faults::StuckBits& s : faults_.stuck) {
        if (s.offset >= begin && s.offset < end) {
            // Starts from 0xFF because the fill has just erased the cell.
            cells_[s.offset] = with_stuck(0xFF, s);
        }
    }
    // Erased weak bits hold nothing that could leak away.
    bool any = false;
    for (std::size_t i = 0; i < std::min(weak_.size(), faults_.weak.size()); ++i) {
        if (faults_.weak[i].offset >= begin && faults_.weak[i].offset < end) {
            weak_[i] = {};
            any = true;
        }
    }
    if (any) reschedule_decay();
}

}  // namespace kerfly::sim::flash
