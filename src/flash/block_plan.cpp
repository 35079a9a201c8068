#include "flash/block_plan.h"

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "flash/identify.h"
#include "flash/plan_walk.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr std::uint8_t GRID_COLUMNS = 16;
constexpr std::uint16_t GRID_FIRST_OPERATION_LINE = CHECKLIST_LINE_SAVE;
constexpr std::uint16_t GRID_LINES = 7;  // the header and six operations
constexpr const char* HEX_DIGITS = "0123456789ABCDEF";
constexpr std::int16_t PASS_FAILED = 1;

// The debug keyword that makes every pass count as failed.
constexpr std::uint32_t DEBUG_RETRY = 0x00004000;

// Parts whose blocks the default plan for the status-register algorithm was drawn for:
// a 16 KB boot block at the top, two 8 KB parameter blocks, 96 KB and 128 KB main
// blocks (28F002/004/200 BX-T); 0x5E and 0x5F get the smaller map of their own.
constexpr std::uint16_t STATUS_ALGORITHM = 4;
constexpr std::uint8_t SMALL_BOOT_PART_A = 0x5E;
constexpr std::uint8_t SMALL_BOOT_PART_B = 0x5F;
constexpr std::uint16_t ZERO_ERASE_PROGRAM = BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM;
constexpr std::uint16_t ERASE_PROGRAM = BLOCK_ERASE | BLOCK_PROGRAM;

void blank_grid(Program& p) {
    for (std::uint16_t line = GRID_FIRST_OPERATION_LINE; line < CHECKLIST_LINE_BLOCKS + GRID_LINES;
         ++line) {
        for (std::uint16_t c = 0; c < GRID_COLUMNS; ++c) {
            set_checklist_character(p.console, line, BLOCK_GRID_POSITION + c, MARK_PENDING);
        }
    }
}

void show_column_digit(Program& p, std::uint16_t column) {
    set_checklist_character(p.console, CHECKLIST_LINE_BLOCKS, BLOCK_GRID_POSITION + column,
                            static_cast<std::uint8_t>(HEX_DIGITS[column]));
    redraw_checklist(p);
}

// The plan in use: the module's table as it stands now, after the board's code ran, up
// to its end entry; or the plan built for a module without one.
std::span<const BlockDescriptor> choose_plan(Program& p) {
    std::vector<BlockDescriptor>& entries = p.flash.plan.entries;
    entries.clear();
    if (p.platform.block_table_offset != 0) {
        for (std::uint32_t i = 0;; ++i) {
            const BlockDescriptor entry = module_block_descriptor(p, i);
            if (is_plan_end(entry)) break;
            entries.push_back(entry);
        }
        return entries;
    }
    const std::uint32_t rom_address = read_platform_module(p).rom_address;
    const LinearAddress flash_base = linear_of(static_cast<std::uint16_t>(rom_address >> 16),
                                               static_cast<std::uint16_t>(rom_address));
    for (const BlockDescriptor& entry :
         build_default_plan(p, flash_base, p.image.rom_image.size, p.flash.device_index)) {
        if (is_plan_end(entry)) break;
        entries.push_back(entry);
    }
    return entries;
}

// The board may take a block over itself (its before-block procedure says so just before
// the block); a dry run asks it about each block the pass performs, in the pass's order.
void ask_board_about_blocks(Program& p) {
    BlockPlanState& s = p.flash.plan;
    s.taken_by_board.assign(s.entries.size(), false);
    if (!has_procedure(p, Procedure::before_block)) return;
    for (std::size_t i = 0; i < s.entries.size() && i < s.performed.size(); ++i) {
        if (!s.performed[i]) continue;
        const auto index = static_cast<std::uint16_t>(i);
        s.taken_by_board[i] = call_procedure(p, Procedure::before_block, {index, 0}) != 0;
    }
}

std::int16_t pass_result(Program& p, std::span<const BlockDescriptor> plan) {
    std::int16_t r = run_block_plan(p, plan, p.flash.maker_id, p.flash.part_id);
    return (p.run.debug_mask & DEBUG_RETRY) ? PASS_FAILED : r;
}

}  // namespace

WalkMode walk_mode(const Program& p) {
    if (p.run.options & OPT_SO_NORMAL) return WalkMode::normal;
    if (p.run.options & OPT_SO_COMPAT) return WalkMode::compat;
    return WalkMode::none;
}

EntryChoice choose_entry(const FlashState& flash, WalkMode mode, const BlockDescriptor& e,
                         std::uint8_t maker_id, std::uint8_t part_id, bool& specific_seen,
                         bool save_pending) {
    EntryChoice choice;
    const bool restores = (e.attributes & BLOCK_RESTORE) != 0 && save_pending;
    if (mode == WalkMode::compat) {
        const bool named = e.maker_id != 0 && e.part_id != 0;
        choice.shown = true;
        choice.performed = true;
        choice.device = named ? find_device(flash, e.maker_id, e.part_id)
                              : find_device(flash, maker_id, part_id);
        return choice;
    }
    const bool for_given = e.maker_id == maker_id && e.part_id == part_id;
    const bool for_any = e.maker_id == 0 && e.part_id == 0;
    choice.shown = for_given || for_any;
    if (for_given) {
        choice.device = find_device(flash, e.maker_id, e.part_id);
        specific_seen = true;
    } else {
        choice.device = find_device(flash, maker_id, part_id);
    }
    choice.performed = for_given || (for_any && !specific_seen) || restores;
    return choice;
}

std::span<const BlockDescriptor> build_default_plan(Program& p, LinearAddress flash_base,
                                                    std::uint32_t size, std::int16_t device) {
    auto& plan = p.flash.plan.default_plan;
    plan = {};
    const auto slot = static_cast<std::uint16_t>(device);
    if (slot >= DEVICE_SLOTS_USABLE) return plan;
    const FlashDevice& d = p.flash.device_table[slot];
    std::size_t n = 0;
    const auto add = [&](std::uint32_t block, std::uint32_t offset, std::uint16_t attributes) {
        plan[n++] = {.size = block,
                     .image_offset = offset,
                     .flash_address = flash_base + offset,
                     .attributes = attributes};
    };
    switch (d.algorithm) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
            add(size, 0, ZERO_ERASE_PROGRAM);
            break;
        case STATUS_ALGORITHM:
            if (d.part_id == SMALL_BOOT_PART_A || d.part_id == SMALL_BOOT_PART_B) {
                add(0x1000, size - 0x3000, ERASE_PROGRAM);
                add(0x1000, size - 0x4000, ERASE_PROGRAM);
                add(0x1C000, size - 0x20000, ERASE_PROGRAM);
            } else {
                add(0x2000, size - 0x6000, ERASE_PROGRAM);
                add(0x2000, size - 0x8000, ERASE_PROGRAM);
                add(0x18000, size - 0x20000, ERASE_PROGRAM);
                if (size > 0x20000) add(0x20000, size - 0x40000, ERASE_PROGRAM);
            }
            break;
        default:
            break;  // a part the module's plan would have to name
    }
    return plan;
}

std::int16_t run_block_plan(Program& p, std::span<const BlockDescriptor> plan,
                            std::uint8_t maker_id, std::uint8_t part_id) {
    const WalkMode mode = walk_mode(p);
    if (mode == WalkMode::none) return 0;
    BlockPlanState& state = p.flash.plan;
    // Every pass performs the entries the first one did: a retry that skipped the
    // generic entries could leave a block the failed pass broke and still succeed.
    state.specific_block_seen = false;
    if (plan.data() != state.entries.data()) state.entries.assign(plan.begin(), plan.end());
    state.programmed.assign(plan.size(), false);
    state.erased_whole.clear();
    for (SavedRegion& r : state.saved) r.restored = false;
    std::uint16_t done = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const BlockDescriptor& entry = plan[i];
        if (is_plan_end(entry)) break;
        const std::uint16_t column =
            static_cast<std::uint16_t>((mode == WalkMode::compat ? i : done) % GRID_COLUMNS);
        if (column == 0) blank_grid(p);
        const EntryChoice choice = choose_entry(p.flash, mode, entry, maker_id, part_id,
                                                state.specific_block_seen, state.pending >= 0);
        if (choice.shown) show_column_digit(p, column);
        if (!choice.performed) continue;
        const std::int16_t r = process_block(p, static_cast<std::int16_t>(i), entry, choice.device,
                                             static_cast<std::int16_t>(column));
        if (r != 0) {
            if (p.run.retry_count != 0) return PASS_FAILED;
            fatal_error(p, r);
        }
        ++done;
    }
    const ErrorNumber r = compare_programmed_ranges(p);
    if (r != 0) {
        if (p.run.retry_count != 0) return PASS_FAILED;
        fatal_error(p, r);
    }
    return 0;
}

void program_flash(Program& p) {
    set_checklist_mark(p, MARK_ARROW);
    const std::span<const BlockDescriptor> plan = choose_plan(p);
    // The module's count applies from the first pass on, unless /Rn named one.
    if ((p.run.options & OPT_R) && !p.run.retry_count_given) {
        p.run.retry_count = read_platform_module(p).default_retry_count;
    }
    check_block_plan(p, plan);
    // A dry run ends here, where everything is known and nothing has been written.
    if (p.run.plan_only) {
        ask_board_about_blocks(p);
        p.run.plan_ready = true;
        p.hw.disable_interrupts();
        for (;;) p.hw.halt();
    }
    p.run.state |= RS_PROGRAMMING;

    std::int16_t r = pass_result(p, plan);
    if (p.run.retry_count != 0 && r != 0) {
        while (r != 0 && p.run.retry_count != 0) {
            --p.run.retry_count;
            // A fault the failed pass recorded says nothing about this one.
            p.run.state &= ~RS_WRITE_FAULT;
            r = pass_result(p, plan);
        }
    } else if (r != 0) {
        fatal_error(p, r);
    }
    p.flash.plan.done = true;

    set_checklist_mark(p, MARK_DONE);
    redraw_checklist(p);
    advance_checklist(p, GRID_LINES);
    post_checkpoint(p, CHECKPOINT_BLOCKS_DONE);
}

}  // namespace kerfly
