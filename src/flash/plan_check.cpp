// What block programming refuses before the first erase, and the check after each pass.
#include <algorithm>
#include <vector>

#include "flash/algorithms.h"
#include "flash/block_plan.h"
#include "flash/identify.h"
#include "flash/plan_walk.h"
#include "flash/portions.h"
#include "machine/memory.h"
#include "run/fatal_error.h"
#include "run/program.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_V200_TABLES = -13;
constexpr ErrorNumber ERROR_COMBINED_ATTRIBUTES = -16;
constexpr ErrorNumber ERROR_SAVE_RESTORE_ORDER = -17;
constexpr ErrorNumber ERROR_PART_NOT_SUPPORTED = -21;
constexpr ErrorNumber ERROR_VERIFY = -33;
constexpr ErrorNumber ERROR_SIZE = -46;

constexpr const char* NO_ROOM_TEXT = "No room after the image buffer for the saved blocks";
constexpr const char* ERASED_BEFORE_SAVE_TEXT =
    "A block is written before the SAVE block that keeps it";
constexpr const char* NOTHING_PROGRAMMED_TEXT = "No block of the plan programs this flash part";
constexpr const char* DEFAULT_PLAN_MISFIT_TEXT =
    "The built-in block plan does not fit this flash part";
constexpr const char* OUTSIDE_TEXT = "A block lies outside the BIOS ROM image or the flash part";

constexpr std::uint32_t COMPARE_PIECE = 0x10000;
constexpr LinearAddress CONVENTIONAL_END = 0xA0000;
constexpr LinearAddress EXTENDED_START = 0x100000;

// Parts whose blocks the built-in plan of the status-register algorithm matches: the
// 28F002/004/200 BX-T map (16 KB boot block, 8 KB, 8 KB, 96 KB, 128 KB from the top),
// and the two IDs that plan gives a map of their own.
constexpr std::uint16_t STATUS_ALGORITHM = 4;
constexpr std::uint8_t STATUS_PLAN_PARTS[] = {0x7C, 0x78, 0x74, 0x5E, 0x5F};

void check_pairs(Program& p, std::span<const BlockDescriptor> plan) {
    bool open = false;
    for (const BlockDescriptor& e : plan) {
        if (e.attributes & BLOCK_SAVE) {
            if (e.attributes != BLOCK_SAVE) fatal_error(p, ERROR_COMBINED_ATTRIBUTES);
            if (open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
            open = true;
        }
        if (e.attributes & BLOCK_RESTORE) {
            if (e.attributes != BLOCK_RESTORE) fatal_error(p, ERROR_COMBINED_ATTRIBUTES);
            if (!open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
            open = false;
        }
    }
    if (open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
}

// Page parts write whole pages and x16 parts whole words: a block must hold whole ones.
std::uint32_t write_unit(std::uint16_t algorithm) {
    switch (algorithm) {
        case 3:
        case 5:
        case 12:
            return 128;
        case 8:
            return 256;
        case 21:
            return 2;
        default:
            return 1;
    }
}

bool writes_part(const BlockDescriptor& e) {
    return (e.attributes & (BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM)) != 0;
}

bool overlaps(const BlockDescriptor& a, const BlockDescriptor& b) {
    const std::uint64_t a_end = std::uint64_t{a.flash_address} + a.size;
    const std::uint64_t b_end = std::uint64_t{b.flash_address} + b.size;
    return a.flash_address < b_end && b.flash_address < a_end;
}

LinearAddress memory_end(Program& p, LinearAddress base) {
    if (base < EXTENDED_START) return CONVENTIONAL_END;
    Registers r{};
    r.ax = 0x8800;
    p.hw.interrupt(0x15, r);
    if (r.flags & FLAG_CARRY) return EXTENDED_START;
    return EXTENDED_START + std::uint64_t{r.ax} * 1024;
}

void check_entries(Program& p, std::span<const BlockDescriptor> plan) {
    const BlockPlanState& s = p.flash.plan;
    const std::uint32_t rom_size = p.image.rom_image.size;
    bool programs_part = false;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!s.performed[i]) continue;
        const BlockDescriptor& e = plan[i];
        const FlashDevice* d = usable_device(p.flash, s.devices[i]);
        if (d == nullptr) fatal_error(p, ERROR_PART_NOT_SUPPORTED);
        const std::uint64_t part_bytes = std::uint64_t{d->size_kb} * 1024;
        const std::uint32_t unit = write_unit(d->algorithm);
        const bool outside = std::uint64_t{e.image_offset} + e.size > rom_size ||
                             std::uint64_t{e.flash_address} + e.size > 0x100000000ull ||
                             e.size > part_bytes;
        const bool partial = (e.attributes & (BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM |
                                              BLOCK_RESTORE | BLOCK_SAVE)) &&
                             (e.flash_address % unit != 0 || e.size % unit != 0);
        if (outside || partial) fatal_error(p, ERROR_SIZE, OUTSIDE_TEXT);
        if ((e.attributes & BLOCK_PROGRAM) && s.devices[i] == p.flash.device_index) {
            programs_part = true;
        }
    }
    if (!programs_part) fatal_error(p, ERROR_PART_NOT_SUPPORTED, NOTHING_PROGRAMMED_TEXT);
}

void check_default_plan_fits(Program& p) {
    if (p.platform.block_table_offset != 0 || p.flash.device_index < 0) return;
    const FlashDevice& d = p.flash.device_table[static_cast<std::size_t>(p.flash.device_index)];
    if (d.algorithm != STATUS_ALGORITHM) return;
    for (const std::uint8_t part : STATUS_PLAN_PARTS) {
        if (d.part_id == part) return;
    }
    fatal_error(p, ERROR_PART_NOT_SUPPORTED, DEFAULT_PLAN_MISFIT_TEXT);
}

// Each SAVE entry keeps its own slot, one after the other from the save area on.
void place_saved_regions(Program& p, std::span<const BlockDescriptor> plan) {
    BlockPlanState& s = p.flash.plan;
    s.saved.clear();
    const LinearAddress area = p.image.rom_image.base + p.image.rom_image.size;
    std::uint64_t next = area;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const BlockDescriptor& e = plan[i];
        if (!s.performed[i] || (e.attributes & BLOCK_SAVE) == 0) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (s.performed[j] && writes_part(plan[j]) && overlaps(plan[j], e)) {
                fatal_error(p, ERROR_SAVE_RESTORE_ORDER, ERASED_BEFORE_SAVE_TEXT);
            }
        }
        s.saved.push_back({.entry = i,
                           .flash_start = e.flash_address,
                           .length = e.size,
                           .slot = static_cast<LinearAddress>(next)});
        next += e.size;
    }
    if (next != area && next > memory_end(p, area)) {
        fatal_error(p, ERROR_V200_TABLES, NO_ROOM_TEXT);
    }
}

}  // namespace

void check_block_plan(Program& p, std::span<const BlockDescriptor> plan) {
    BlockPlanState& s = p.flash.plan;
    if (plan.data() != s.entries.data()) s.entries.assign(plan.begin(), plan.end());
    check_pairs(p, plan);

    const WalkMode mode = walk_mode(p);
    s.performed.assign(plan.size(), false);
    s.devices.assign(plan.size(), -1);
    bool seen = false;
    bool pending = false;
    for (std::size_t i = 0; mode != WalkMode::none && i < plan.size(); ++i) {
        const BlockDescriptor& e = plan[i];
        const EntryChoice c =
            choose_entry(p.flash, mode, e, p.flash.maker_id, p.flash.part_id, seen, pending);
        s.performed[i] = c.performed;
        s.devices[i] = c.device;
        if (!c.performed) continue;
        if (e.attributes & BLOCK_SAVE) pending = true;
        if (e.attributes & BLOCK_RESTORE) pending = false;
    }
    check_default_plan_fits(p);
    check_entries(p, plan);
    place_saved_regions(p, plan);
}

ErrorNumber compare_programmed_ranges(Program& p) {
    const BlockPlanState& s = p.flash.plan;
    const std::uint32_t mask = p.image.swap_mask;
    const auto same = [&](LinearAddress copy, std::uint32_t flash_start, std::uint32_t from,
                          std::uint32_t to) {
        return each_aligned_piece(flash_start, from, to - from, COMPARE_PIECE,
                                  [&](std::uint32_t at, std::uint32_t n) -> std::int16_t {
                                      return compare_linear(p.hw, copy + at,
                                                            (flash_start + at) ^ mask, n) != 0;
                                  }) == 0;
    };
    // What an entry programmed stays only where no later entry programmed again: walk
    // from the last, comparing the gaps between the ranges already taken.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
    for (std::size_t i = s.entries.size(); i-- > 0;) {
        if (i >= s.programmed.size() || !s.programmed[i]) continue;
        const BlockDescriptor& e = s.entries[i];
        const LinearAddress copy = p.image.rom_image.base + e.image_offset;
        const std::uint64_t begin = e.flash_address;
        const std::uint64_t end = begin + e.size;
        std::uint64_t at = begin;
        for (const auto& [t_begin, t_end] : taken) {
            if (t_end <= at || t_begin >= end) continue;
            if (t_begin > at && !same(copy, e.flash_address, static_cast<std::uint32_t>(at - begin),
                                      static_cast<std::uint32_t>(t_begin - begin))) {
                return ERROR_VERIFY;
            }
            at = std::max(at, t_end);
        }
        if (at < end && !same(copy, e.flash_address, static_cast<std::uint32_t>(at - begin),
                              static_cast<std::uint32_t>(end - begin))) {
            return ERROR_VERIFY;
        }
        taken.emplace_back(begin, end);
        std::sort(taken.begin(), taken.end());
    }
    for (const SavedRegion& r : s.saved) {
        if (r.restored && !same(r.slot, r.flash_start, 0, r.length)) return ERROR_VERIFY;
    }
    return 0;
}

}  // namespace kerfly
