// What block programming refuses before the first erase, and the check after each pass.
#include <algorithm>
#include <array>
#include <vector>

#include "console/fatal_error.h"
#include "flash/algorithms.h"
#include "flash/block_plan.h"
#include "flash/identify.h"
#include "flash/plan_walk.h"
#include "ground/platform_module.h"
#include "ground/portions.h"
#include "ground/program.h"
#include "machine/memory.h"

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
constexpr const char* OUTSIDE_MAPPING_TEXT =
    "A block lies outside the flash part where the board maps it";
constexpr const char* PARTIAL_UNIT_TEXT =
    "A block is not in whole erase or write units of the part";
constexpr const char* WRITTEN_BEFORE_CHIP_ERASE_TEXT =
    "The part erases only whole, and a block is erased after a write";

constexpr std::uint32_t COMPARE_PIECE = 0x10000;
constexpr LinearAddress CONVENTIONAL_END = 0xA0000;
constexpr LinearAddress EXTENDED_START = 0x100000;
constexpr std::uint64_t FOUR_GB = 0x100000000ull;
constexpr std::uint64_t ONE_MEGABYTE = 0x100000;
// No ROM window starts below A000:0000: the loader holds a 0.10 module's to that.
constexpr std::uint64_t LOWEST_ROM_WINDOW = 0xA0000;
// The steps that reach the part at the entry's own range; a RESTORE writes back where
// its SAVE read, and zeroing is only for parts that have it.
constexpr std::uint16_t OWN_RANGE_STEPS = BLOCK_ERASE | BLOCK_SAVE | BLOCK_PROGRAM;

// The built-in plan for the status-register algorithm erases an 8, an 8, a 96 and a
// 128 KB block below a 16 KB boot block it leaves alone, and each erase takes the whole
// block of the part that holds its address. So it fits only a part whose map is that
// one from the top; each algorithm-4 row of the built-in table is settled here from its
// data sheet (D). A row no data sheet settles stays refused.
// 0x5E and 0x5F get a smaller map of the plan's own and are taken as drawn for it.
constexpr std::uint16_t STATUS_ALGORITHM = 4;
struct PlanFit {
    std::uint8_t maker_id;
    std::uint8_t part_id;
    bool fits;
};
constexpr PlanFit STATUS_PLAN_FITS[] = {
    // 28F002BX-T: 16 KB boot, 8 KB, 8 KB, 96 KB, 128 KB from the top (D).
    {0x89, 0x7C, true},
    // 28F200BX-T: the same map, read in byte mode (D).
    {0x89, 0x74, true},
    // 28F004BX-T: the same, with three 128 KB main blocks (D).
    {0x89, 0x78, true},
    // 28F008BV-T / 28F008BE-T: the same, with seven 128 KB main blocks (D).
    {0x89, 0x98, true},
    // 28F800B5-T: the same map as the BV parts (D).
    {0x89, 0x9C, true},
    // CAT28F002: Intel's second source, one 16 KB boot, two 8 KB, 96 KB, 128 KB (D).
    {0x31, 0x7C, true},
    // MX28F002T: no data sheet found. A peer programmer's device list draws it with the
    // BX-T map, which is not enough to erase a board's BIOS by.
    {0xC2, 0x2D, false},
    // 28F001BX-T and CAT28F001: 8 KB boot, two 4 KB, 112 KB main (D).
    {0x89, 0x94, false},
    {0x31, 0x94, false},
    // Bottom-boot twins (-B): the boot block sits at the bottom (D).
    {0x89, 0x95, false},
    {0x89, 0x7D, false},
    {0x89, 0x75, false},
    {0x89, 0x79, false},
    {0x89, 0x71, false},
    // B3 parts: eight 8 KB parameter blocks over 64 KB main blocks (D).
    {0x89, 0xD4, false},
    {0x89, 0xD2, false},
    // FlashFile 28F008/016 S5, S3, SC, SA: uniform 64 KB blocks (D).
    {0x89, 0xA6, false},
    {0x89, 0xA2, false},
    {0x89, 0xAA, false},
    {0x89, 0xA0, false},
    // Firmware hubs 82802AB/AC and M50FW040: uniform 64 KB blocks (D).
    {0x89, 0xAD, false},
    {0x89, 0xAC, false},
    {0x20, 0x2C, false},
    // StrataFlash: uniform 128 KB blocks (D).
    {0x89, 0x14, false},
    {0x89, 0x15, false},
    // "FWH2" (0xAF): no data sheet found, so nothing says the map fits.
    {0x89, 0xAF, false},
};
constexpr std::uint8_t SMALL_BOOT_PART_A = 0x5E;
constexpr std::uint8_t SMALL_BOOT_PART_B = 0x5F;

bool status_plan_fits(const FlashDevice& d) {
    if (d.part_id == SMALL_BOOT_PART_A || d.part_id == SMALL_BOOT_PART_B) return true;
    for (const PlanFit& f : STATUS_PLAN_FITS) {
        if (f.maker_id == d.maker_id && f.part_id == d.part_id) return f.fits;
    }
    return false;
}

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

// Routines that erase sector by sector take the part's sectors whole: a block that
// starts or ends inside one would lose the bytes around it.
std::uint32_t erase_unit(std::uint16_t algorithm) {
    switch (algorithm) {
        case 6:
            return 256;
        case 17:
            return 512;
        case 22:
            return 1024;
        case 20:
            return 4096;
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

struct AddressRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool holds(const BlockDescriptor& e) const {
        return e.flash_address >= begin && std::uint64_t{e.flash_address} + e.size <= end;
    }
};

// Where the identified part can be seen, as far as the program is told. A module's table
// addresses it where the board decodes it: at the top of 4 GB, or with its top at 1 MB
// (never below the lowest ROM window). The plan built for a module without a table goes
// through the module's ROM window, whose top the part fills.
std::array<AddressRange, 2> part_mappings(Program& p, std::uint64_t part_bytes) {
    if (p.platform.block_table_offset != 0) {
        return {AddressRange{FOUR_GB - std::min(part_bytes, FOUR_GB), FOUR_GB},
                AddressRange{ONE_MEGABYTE - std::min(part_bytes, ONE_MEGABYTE - LOWEST_ROM_WINDOW),
                             ONE_MEGABYTE}};
    }
    const std::uint32_t rom_address = read_platform_module(p).rom_address;
    const std::uint64_t start = linear_of(static_cast<std::uint16_t>(rom_address >> 16),
                                          static_cast<std::uint16_t>(rom_address));
    const std::uint64_t end = start + p.image.rom_image.size;
    return {AddressRange{end - std::min(part_bytes, end - start), end}, AddressRange{}};
}

void check_entries(Program& p, std::span<const BlockDescriptor> plan) {
    const BlockPlanState& s = p.flash.plan;
    bool programs_part = false;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!s.performed[i]) continue;
        const BlockDescriptor& e = plan[i];
        const FlashDevice* d = usable_device(p.flash, s.devices[i]);
        if (d == nullptr) fatal_error(p, ERROR_PART_NOT_SUPPORTED);
        const std::uint64_t part_bytes = std::uint64_t{d->size_kb} * 1024;
        const bool outside =
            std::uint64_t{e.flash_address} + e.size > FOUR_GB || e.size > part_bytes;
        if (outside) fatal_error(p, ERROR_SIZE, OUTSIDE_TEXT);
        const bool zeroes =
            (e.attributes & BLOCK_ZERO) && algorithm_table[d->algorithm].zero != no_flash_op;
        // Where a part other than the identified one is decoded, nothing tells.
        if (((e.attributes & OWN_RANGE_STEPS) || zeroes) && s.devices[i] == p.flash.device_index) {
            const std::array<AddressRange, 2> mappings = part_mappings(p, part_bytes);
            if (std::none_of(mappings.begin(), mappings.end(),
                             [&](const AddressRange& m) { return m.holds(e); })) {
                fatal_error(p, ERROR_SIZE, OUTSIDE_MAPPING_TEXT);
            }
        }
        const auto whole = [&](std::uint32_t unit) {
            return e.flash_address % unit == 0 && e.size % unit == 0;
        };
        const std::uint16_t touches =
            BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM | BLOCK_RESTORE | BLOCK_SAVE;
        if (((e.attributes & touches) && !whole(write_unit(d->algorithm))) ||
            ((e.attributes & BLOCK_ERASE) && !whole(erase_unit(d->algorithm)))) {
            fatal_error(p, ERROR_SIZE, PARTIAL_UNIT_TEXT);
        }
        if ((e.attributes & BLOCK_PROGRAM) && s.devices[i] == p.flash.device_index) {
            programs_part = true;
        }
    }
    if (!programs_part) fatal_error(p, ERROR_PART_NOT_SUPPORTED, NOTHING_PROGRAMMED_TEXT);
}

void check_default_plan_fits(Program& p) {
    if (p.platform.block_table_offset != 0 || p.flash.device_index < 0) return;
    const FlashDevice& d = p.flash.device_table[static_cast<std::size_t>(p.flash.device_index)];
    if (d.algorithm != STATUS_ALGORITHM || status_plan_fits(d)) return;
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

// A PROGRAM entry reads the image, or, from rom_size on, the copy the last SAVE entry
// before it made (all SAVEs share one save area, so that is the copy it holds then).
// Entries that do not program never read either.
void place_sources(Program& p, std::span<const BlockDescriptor> plan) {
    BlockPlanState& s = p.flash.plan;
    const RomImage& image = p.image.rom_image;
    s.sources.assign(plan.size(), 0);
    const SavedRegion* last_saved = nullptr;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!s.performed[i]) continue;
        const BlockDescriptor& e = plan[i];
        if (e.attributes & BLOCK_SAVE) {
            for (const SavedRegion& r : s.saved) {
                if (r.entry == i) last_saved = &r;
            }
        }
        if ((e.attributes & BLOCK_PROGRAM) == 0) continue;
        const std::uint64_t end = std::uint64_t{e.image_offset} + e.size;
        if (end <= image.size) {
            s.sources[i] = image.base + e.image_offset;
        } else if (e.image_offset >= image.size && last_saved != nullptr &&
                   end - image.size <= last_saved->length) {
            s.sources[i] = last_saved->slot + (e.image_offset - image.size);
        } else {
            fatal_error(p, ERROR_SIZE, OUTSIDE_TEXT);
        }
    }
}

// A part that erases only whole is erased once in a pass, by its first ERASE entry
// (block_steps): nothing may be written to it before that entry, and no later ERASE
// entry may take in what the pass wrote since, for it erases nothing more.
void check_whole_part_erases(Program& p, std::span<const BlockDescriptor> plan) {
    const BlockPlanState& s = p.flash.plan;
    struct PartPass {
        std::int16_t device;
        bool erased = false;
        std::vector<const BlockDescriptor*> written;  // the ranges written so far
    };
    std::vector<PartPass> parts;
    const BlockDescriptor* saved = nullptr;  // a RESTORE writes back what the SAVE took
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!s.performed[i]) continue;
        const BlockDescriptor& e = plan[i];
        if (e.attributes & BLOCK_SAVE) {
            saved = &e;
            continue;
        }
        const FlashDevice* d = usable_device(p.flash, s.devices[i]);
        if (d == nullptr || !erases_whole_part(algorithm_table[d->algorithm])) continue;
        auto part = std::find_if(parts.begin(), parts.end(),
                                 [&](const PartPass& q) { return q.device == s.devices[i]; });
        if (part == parts.end())
            part = parts.insert(parts.end(),
                                PartPass{.device = s.devices[i], .erased = false, .written = {}});
        // Before the erase a RESTORE finds its bytes still in place and writes nothing.
        if (e.attributes & BLOCK_RESTORE) {
            if (saved != nullptr && part->erased) part->written.push_back(saved);
            saved = nullptr;
            continue;
        }
        if (e.attributes & BLOCK_ERASE) {
            const bool refused =
                part->erased
                    ? std::any_of(part->written.begin(), part->written.end(),
                                  [&](const BlockDescriptor* w) { return overlaps(*w, e); })
                    : !part->written.empty();
            if (refused) fatal_error(p, ERROR_SIZE, WRITTEN_BEFORE_CHIP_ERASE_TEXT);
            part->erased = true;
        }
        if (e.attributes & BLOCK_PROGRAM) part->written.push_back(&e);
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
    place_sources(p, plan);
    check_whole_part_erases(p, plan);
}

LinearAddress block_source(const Program& p, std::size_t index, const BlockDescriptor& e) {
    const std::vector<LinearAddress>& sources = p.flash.plan.sources;
    if (index < sources.size() && sources[index] != 0) return sources[index];
    return p.image.rom_image.base + e.image_offset;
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
        const LinearAddress copy = block_source(p, i, e);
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
