// The steps of one block of the plan.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/screen.h"
#include "flash/algorithms.h"
#include "flash/block_plan.h"
#include "flash/flash_cycles.h"
#include "flash/identify.h"
#include "ground/data_layout.h"
#include "ground/portions.h"
#include "ground/program.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr std::uint32_t SMALL_PORTION = 0x1000;
constexpr std::uint32_t LARGE_PORTION = 0x10000;
constexpr ErrorNumber ERROR_PART_NOT_SUPPORTED = -21;
constexpr ErrorNumber ERROR_VERIFY = -33;

constexpr std::uint16_t LINE_SAVE = CHECKLIST_LINE_SAVE;
constexpr std::uint16_t LINE_RESTORE = CHECKLIST_LINE_SAVE + 1;
constexpr std::uint16_t LINE_ZERO = CHECKLIST_LINE_SAVE + 2;
constexpr std::uint16_t LINE_ERASE = CHECKLIST_LINE_SAVE + 3;
constexpr std::uint16_t LINE_PROGRAM = CHECKLIST_LINE_SAVE + 4;
constexpr std::uint16_t LINE_VERIFY = CHECKLIST_LINE_VERIFY;

constexpr const char* ZEROED_LABEL = "Zeroed";
constexpr const char* PROGRAMMED_LABEL = "Programmed";

// A block as the steps see it: where it lies in the part before the swap, and in the
// image.
struct Block {
    std::uint32_t flash_address;
    std::uint32_t swap_mask;
    LinearAddress image;
    std::uint32_t size;

    LinearAddress flash(std::uint32_t offset) const { return (flash_address + offset) ^ swap_mask; }
    // Large blocks go in 64 KB portions while the swap may move each one elsewhere.
    bool split() const { return size > LARGE_PORTION && swap_mask != 0; }
};

void mark(Program& p, std::uint16_t line, std::int16_t column, std::uint8_t m) {
    set_checklist_character(p.console, line,
                            static_cast<std::uint16_t>(BLOCK_GRID_POSITION + column), m);
    redraw_checklist(p);
}

void show_message(Program& p, const char* format, std::uint32_t a, std::uint32_t b,
                  std::uint32_t c = 0) {
    if ((p.run.state & RS_SCREEN) == 0) return;
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(a),
                  static_cast<unsigned long>(b), static_cast<unsigned long>(c));
    put_line(p, 0, STATUS_ROW, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR, text);
}

bool uses_portions(const Program& p) {
    return (p.run.options & OPT_P) == 0;
}

// Without /P: 4 KB portions with a checkpoint and progress each. With /P: the block in
// one call, or in 64 KB portions while the swap is on.
std::int16_t write_in_portions(Program& p, const Block& b, FlashOp op, LinearAddress source,
                               std::uint32_t step, CheckpointCode code, const char* label) {
    if (uses_portions(p)) {
        const auto count = static_cast<std::uint16_t>((std::uint64_t{b.size} + 0xFFF) / 0x1000);
        std::uint16_t k = 0;
        const std::int16_t r =
            each_portion(b.size, SMALL_PORTION, [&](std::uint32_t at, std::uint32_t n) {
                post_checkpoint(p, code);
                const std::int16_t result = op(p, b.flash(at), source + at * step, n, step);
                if (result == 0) {
                    ++k;
                    show_progress(p, p.console.checklist_window, label, k, count);
                }
                return result;
            });
        if (r != 0) return r;
        end_progress(p, p.console.checklist_window);
        return 0;
    }
    if (!b.split()) return op(p, b.flash(0), source, b.size, step);
    return each_portion(b.size, LARGE_PORTION, [&](std::uint32_t at, std::uint32_t n) {
        return op(p, b.flash(at), source + at * step, n, step);
    });
}

// ---- save and restore ----

LinearAddress save_area(const Program& p) {
    return p.image.rom_image.base + p.image.rom_image.size;
}

SavedRegion& region_of(Program& p, std::int16_t index, const Block& b) {
    auto& saved = p.flash.plan.saved;
    for (SavedRegion& r : saved) {
        if (r.entry == static_cast<std::size_t>(index)) return r;
    }
    saved.push_back({.entry = static_cast<std::size_t>(index),
                     .flash_start = b.flash_address,
                     .length = b.size,
                     .slot = save_area(p)});
    return saved.back();
}

struct Overlap {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

Overlap overlap_of(std::uint32_t a, std::uint32_t a_size, std::uint32_t b, std::uint32_t b_size) {
    const std::uint64_t lo = std::max<std::uint64_t>(a, b);
    const std::uint64_t hi = std::min(std::uint64_t{a} + a_size, std::uint64_t{b} + b_size);
    if (hi <= lo) return {};
    return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - lo)};
}

bool performed_program(const Program& p, std::size_t i) {
    const BlockPlanState& s = p.flash.plan;
    return i < s.entries.size() && i < s.performed.size() && s.performed[i] &&
           (s.entries[i].attributes & BLOCK_PROGRAM);
}

// A flash part takes plain writes as nothing or as commands, so the saved bytes go back
// the way every other byte does: into the image wherever a later entry programs them.
// An entry that programs from a saved copy already reads saved bytes.
void copy_saved_into_image(Program& p, const SavedRegion& r) {
    const BlockPlanState& s = p.flash.plan;
    const RomImage& image = p.image.rom_image;
    for (std::size_t q = r.entry + 1; q < s.entries.size(); ++q) {
        if (!performed_program(p, q)) continue;
        const BlockDescriptor& e = s.entries[q];
        const LinearAddress source = block_source(p, q, e);
        if (source < image.base || source - image.base >= image.size) continue;
        const Overlap o = overlap_of(r.flash_start, r.length, e.flash_address, e.size);
        if (o.length == 0) continue;
        copy_linear(p.hw, source + (o.start - e.flash_address), r.slot + (o.start - r.flash_start),
                    o.length);
    }
}

void save_step(Program& p, std::int16_t index, const Block& b) {
    BlockPlanState& s = p.flash.plan;
    SavedRegion& r = region_of(p, index, b);
    if (p.run.state & RS_SCREEN) {
        redraw_checklist(p);
        show_message(p, "SAVING block from %lX to %lX with %lX bytes", b.image, r.slot, b.size);
    }
    post_checkpoint(p, CHECKPOINT_SAVE_BEGIN);
    // A retry keeps what the first pass found: the part may be erased there by now.
    if (!r.taken) {
        if (b.size <= LARGE_PORTION) {
            copy_linear(p.hw, r.slot, b.flash(0), b.size);
        } else {
            each_portion(b.size, LARGE_PORTION, [&](std::uint32_t at, std::uint32_t n) {
                copy_linear(p.hw, r.slot + at, b.flash(at), n);
                return std::int16_t{0};
            });
        }
        r.taken = true;
        copy_saved_into_image(p, r);
    }
    s.save_address = b.size <= LARGE_PORTION ? b.flash(0) : b.flash_address;
    s.save_length = b.size;
    s.pending = static_cast<int>(&r - s.saved.data());
    post_checkpoint(p, CHECKPOINT_SAVE_END);
}

// The parts of the region that entries between the SAVE and this RESTORE programmed,
// as offsets in the region, sorted and merged.
std::vector<Overlap> covered_parts(const Program& p, const SavedRegion& r,
                                   std::size_t restore_index) {
    const BlockPlanState& s = p.flash.plan;
    std::vector<Overlap> parts;
    for (std::size_t q = r.entry + 1; q < restore_index && q < s.entries.size(); ++q) {
        if (!performed_program(p, q)) continue;
        const BlockDescriptor& e = s.entries[q];
        const Overlap o = overlap_of(r.flash_start, r.length, e.flash_address, e.size);
        if (o.length != 0) parts.push_back({o.start - r.flash_start, o.length});
    }
    std::sort(parts.begin(), parts.end(),
              [](const Overlap& x, const Overlap& y) { return x.start < y.start; });
    std::vector<Overlap> merged;
    for (const Overlap& o : parts) {
        if (!merged.empty() && o.start <= merged.back().start + merged.back().length) {
            const std::uint32_t end =
                std::max(merged.back().start + merged.back().length, o.start + o.length);
            merged.back().length = end - merged.back().start;
        } else {
            merged.push_back(o);
        }
    }
    return merged;
}

// Bytes no entry between the SAVE and this RESTORE programmed are programmed from the
// saved copy where the part no longer holds them; then the whole region must match it.
std::int16_t put_back(Program& p, const SavedRegion& r, std::size_t restore_index,
                      const AlgorithmOps& ops, std::uint32_t swap_mask) {
    const auto flash = [&](std::uint32_t offset) { return (r.flash_start + offset) ^ swap_mask; };
    const auto program_gap = [&](std::uint32_t from, std::uint32_t to) {
        return each_aligned_piece(r.flash_start, from, to - from, SMALL_PORTION,
                                  [&](std::uint32_t at, std::uint32_t n) -> std::int16_t {
                                      if (compare_linear(p.hw, r.slot + at, flash(at), n) == 0) {
                                          return 0;
                                      }
                                      return ops.program(p, flash(at), r.slot + at, n, 1);
                                  });
    };
    std::uint32_t gap = 0;
    for (const Overlap& o : covered_parts(p, r, restore_index)) {
        if (o.start > gap) {
            if (const std::int16_t result = program_gap(gap, o.start)) return result;
        }
        gap = std::max(gap, o.start + o.length);
    }
    if (gap < r.length) {
        if (const std::int16_t result = program_gap(gap, r.length)) return result;
    }
    return each_aligned_piece(
        r.flash_start, 0, r.length, LARGE_PORTION,
        [&](std::uint32_t at, std::uint32_t n) -> std::int16_t {
            return compare_linear(p.hw, r.slot + at, flash(at), n) == 0 ? 0 : ERROR_VERIFY;
        });
}

std::int16_t restore_step(Program& p, std::int16_t index, const AlgorithmOps& ops,
                          std::uint32_t swap_mask) {
    BlockPlanState& s = p.flash.plan;
    SavedRegion* r = s.pending >= 0 ? &s.saved[static_cast<std::size_t>(s.pending)] : nullptr;
    show_message(p, "RESTORING block from %lX to %lX with %lX bytes", r ? r->slot : save_area(p),
                 s.save_address, s.save_length);
    post_checkpoint(p, CHECKPOINT_RESTORE_BEGIN);
    std::int16_t result = 0;
    if (s.save_address != 0 && s.save_length != 0 && r != nullptr) {
        result = put_back(p, *r, static_cast<std::size_t>(index), ops, swap_mask);
        r->restored = result == 0;
    }
    s.save_address = 0;
    s.save_length = 0;
    s.pending = -1;
    if (result != 0) return result;
    post_checkpoint(p, CHECKPOINT_RESTORE_END);
    return 0;
}

// ---- zero, erase, program, verify ----

bool zero_asked(const Program& p, std::uint16_t attributes) {
    if (attributes & BLOCK_ZERO) return true;
    const bool z = p.run.zero_before_erase != 0 || (p.run.options & OPT_Z) != 0;
    return (attributes & BLOCK_ERASE) && z;
}

LinearAddress zero_byte(Program& p) {
    const LinearAddress z = linear_of(p.hw.data_segment(), ZERO_BYTE_OFFSET);
    p.hw.write8(z, 0x00);
    return z;
}

std::int16_t zero_step(Program& p, const Block& b, const AlgorithmOps& ops) {
    const LinearAddress z = zero_byte(p);
    post_checkpoint(p, CHECKPOINT_ZERO_BEGIN);
    if (uses_portions(p)) {
        show_message(p, "ZEROING block at %lX with %lX bytes", b.flash(0), b.size);
    }
    const std::int16_t r =
        write_in_portions(p, b, ops.zero, z, 0, CHECKPOINT_ZERO_BEGIN, ZEROED_LABEL);
    if (r != 0) return r;
    post_checkpoint(p, CHECKPOINT_ZERO_END);
    return 0;
}

// The first address of the range that does not read 0xFF, through the swap; none when
// all of it is blank.
std::optional<LinearAddress> first_not_blank(Program& p, std::uint32_t flash_address,
                                             std::uint32_t size, std::uint32_t swap_mask) {
    std::optional<LinearAddress> found;
    each_aligned_piece(flash_address, 0, size, LARGE_PORTION,
                       [&](std::uint32_t at, std::uint32_t n) -> std::int16_t {
                           const LinearAddress a = (flash_address + at) ^ swap_mask;
                           const std::uint32_t blank = blank_check(p, a, n);
                           if (blank == n) return 0;
                           found = a + blank;
                           return 1;
                       });
    return found;
}

// A part that erases only whole is erased once a pass, at its first ERASE entry, and
// only when a block the pass erases there is not blank: an erase at a later entry would
// wipe what the pass programmed in between. The checks before the pass keep what the
// pass writes out of the way of its later ERASE entries, which find their blocks blank.
std::int16_t erase_whole_part(Program& p, const Block& b, const AlgorithmOps& ops,
                              std::int16_t device) {
    BlockPlanState& s = p.flash.plan;
    const bool first =
        std::find(s.erased_whole.begin(), s.erased_whole.end(), device) == s.erased_whole.end();
    if (first) {
        s.erased_whole.push_back(device);
        // Outside a checked plan the erase is simply done.
        const bool checked = !s.entries.empty() && s.performed.size() == s.entries.size();
        bool needed = !checked;
        for (std::size_t i = 0; checked && i < s.entries.size() && !needed; ++i) {
            const BlockDescriptor& e = s.entries[i];
            if (s.performed[i] && s.devices[i] == device && (e.attributes & BLOCK_ERASE)) {
                needed = first_not_blank(p, e.flash_address, e.size, b.swap_mask).has_value();
            }
        }
        if (needed) {
            const std::uint32_t length = b.split() ? LARGE_PORTION : b.size;
            if (const std::int16_t r = ops.erase(p, b.flash(0), b.image, length, 0)) return r;
        }
    }
    if (const std::optional<LinearAddress> a =
            first_not_blank(p, b.flash_address, b.size, b.swap_mask)) {
        return record_write_fault(p, *a, FLASH_ERASE_FAILED);
    }
    return 0;
}

std::int16_t erase_step(Program& p, const Block& b, const AlgorithmOps& ops, std::int16_t device) {
    show_message(p, "ERASING block at %lX with %lX bytes", b.flash(0), b.size);
    post_checkpoint(p, CHECKPOINT_ERASE_BEGIN);
    std::int16_t r = 0;
    if (erases_whole_part(ops)) {
        r = erase_whole_part(p, b, ops, device);
    } else if (!b.split()) {
        r = ops.erase(p, b.flash(0), b.image, b.size, 0);
    } else {
        r = each_portion(b.size, LARGE_PORTION, [&](std::uint32_t at, std::uint32_t n) {
            return ops.erase(p, b.flash(at), b.image + at, n, 0);
        });
    }
    if (r != 0) return r;
    post_checkpoint(p, CHECKPOINT_ERASE_END);
    return 0;
}

std::int16_t program_step(Program& p, const Block& b, const AlgorithmOps& ops) {
    post_checkpoint(p, CHECKPOINT_PROGRAM_BEGIN);
    if (uses_portions(p)) {
        show_message(p, "PROGRAMMING block at %lX from %lX with %lX bytes", b.flash(0), b.image,
                     b.size);
    }
    return write_in_portions(p, b, ops.program, b.image, 1, CHECKPOINT_PROGRAM_BEGIN,
                             PROGRAMMED_LABEL);
}

std::int16_t verify_step(Program& p, const Block& b) {
    show_message(p, "VERIFYING block at %lX from %lX with %lX bytes", b.flash(0), b.image, b.size);
    post_checkpoint(p, CHECKPOINT_VERIFY_BEGIN);
    const std::uint32_t portion = b.split() ? LARGE_PORTION : b.size;
    const std::int16_t r = each_portion(b.size, portion, [&](std::uint32_t at, std::uint32_t n) {
        return compare_linear(p.hw, b.image + at, b.flash(at), n) == 0 ? std::int16_t{0}
                                                                       : ERROR_VERIFY;
    });
    if (r != 0) return r;
    post_checkpoint(p, CHECKPOINT_VERIFY_END);
    return 0;
}

}  // namespace

BlockSteps block_steps(const Program& p, std::uint16_t a, const FlashDevice& device) {
    const AlgorithmOps& ops = algorithm_table[device.algorithm];
    const bool program = (a & BLOCK_PROGRAM) != 0;
    return {.save = (a & BLOCK_SAVE) != 0,
            .restore = (a & BLOCK_RESTORE) != 0,
            .zero = zero_asked(p, a) && ops.zero != no_flash_op,
            .erase = (a & BLOCK_ERASE) != 0,
            .program = program,
            .verify = program && (p.run.options & OPT_V) != 0};
}

std::int16_t process_block(Program& p, std::int16_t index, const BlockDescriptor& entry,
                           std::int16_t device, std::int16_t column) {
    const FlashDevice* d = usable_device(p.flash, device);
    if (d == nullptr) return ERROR_PART_NOT_SUPPORTED;
    const AlgorithmOps& ops = algorithm_table[d->algorithm];
    const auto i = static_cast<std::uint16_t>(index);
    if (has_procedure(p, Procedure::before_block) &&
        call_procedure(p, Procedure::before_block, {i, 0}) != 0) {
        return 0;
    }
    const Block b{.flash_address = entry.flash_address,
                  .swap_mask = p.image.swap_mask,
                  .image = block_source(p, static_cast<std::size_t>(index), entry),
                  .size = entry.size};
    const BlockSteps steps = block_steps(p, entry.attributes, *d);
    std::int16_t r = 0;

    if (steps.save) {
        mark(p, LINE_SAVE, column, MARK_ACTIVE);
        save_step(p, index, b);
        mark(p, LINE_SAVE, column, MARK_DONE);
    } else {
        mark(p, LINE_SAVE, column, MARK_SKIPPED);
    }

    if (steps.restore) {
        mark(p, LINE_RESTORE, column, MARK_ACTIVE);
        if ((r = restore_step(p, index, ops, b.swap_mask)) != 0) return r;
        mark(p, LINE_RESTORE, column, MARK_DONE);
    } else {
        mark(p, LINE_RESTORE, column, MARK_SKIPPED);
    }

    if (steps.zero) {
        mark(p, LINE_ZERO, column, MARK_ACTIVE);
        if ((r = zero_step(p, b, ops)) != 0) return r;
        mark(p, LINE_ZERO, column, MARK_DONE);
    } else {
        mark(p, LINE_ZERO, column, MARK_SKIPPED);
    }

    if (steps.erase) {
        mark(p, LINE_ERASE, column, MARK_ACTIVE);
        if ((r = erase_step(p, b, ops, device)) != 0) return r;
        mark(p, LINE_ERASE, column, MARK_DONE);
    } else {
        mark(p, LINE_ERASE, column, MARK_SKIPPED);
    }

    if (steps.program) {
        mark(p, LINE_PROGRAM, column, MARK_ACTIVE);
        if ((r = program_step(p, b, ops)) != 0) return r;
        auto& programmed = p.flash.plan.programmed;
        if (static_cast<std::size_t>(index) < programmed.size()) {
            programmed[static_cast<std::size_t>(index)] = true;
        }
        mark(p, LINE_PROGRAM, column, MARK_DONE);
        post_checkpoint(p, CHECKPOINT_PROGRAM_END);
    } else {
        mark(p, LINE_PROGRAM, column, MARK_SKIPPED);
    }

    if (steps.verify) {
        mark(p, LINE_VERIFY, column, MARK_ACTIVE);
        if ((r = verify_step(p, b)) != 0) return r;
        mark(p, LINE_VERIFY, column, MARK_DONE);
    } else {
        mark(p, LINE_VERIFY, column, MARK_SKIPPED);
    }

    if (has_procedure(p, Procedure::after_block)) {
        call_procedure(p, Procedure::after_block, {i, 0});
    }
    redraw_checklist(p);
    return 0;
}

}  // namespace kerfly
