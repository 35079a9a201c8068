// Block programming: the plan of blocks, and each block's save, restore, zero, erase,
// program and verify steps, shown in the checklist's block grid.
#pragma once

#include <cstdint>
#include <span>

#include "ground/block_descriptor.h"
#include "ground/flash_device.h"
#include "ground/run_control.h"

namespace kerfly {

struct Program;

// The programming phase; never returns on failure.
void program_flash(Program& p);

// The plan of a module without a block table, for the part in the device slot: every
// entry addresses the part at flash_base plus its image offset.
std::span<const BlockDescriptor> build_default_plan(Program& p, LinearAddress flash_base,
                                                    std::uint32_t rom_size, std::int16_t device);

// One pass over the plan: 0 when it is over, 1 when a block failed while retries remain.
std::int16_t run_block_plan(Program& p, std::span<const BlockDescriptor> plan,
                            std::uint8_t maker_id, std::uint8_t part_id);

// The steps a performed entry's block takes on a part of this device: one rule for the
// pass and for a report of the plan made before it.
struct BlockSteps {
    bool save = false;
    bool restore = false;
    bool zero = false;
    bool erase = false;
    bool program = false;
    bool verify = false;
};
BlockSteps block_steps(const Program& p, std::uint16_t attributes, const FlashDevice& device);

// 0, or the error number of the step that failed (-21 for an unusable device index).
std::int16_t process_block(Program& p, std::int16_t index, const BlockDescriptor& entry,
                           std::int16_t device, std::int16_t column);

// Everything that can be known before the first erase (nothing is written): the plan's
// pairs, parts, ranges, order and room. Fills the plan state's performed entries.
void check_block_plan(Program& p, std::span<const BlockDescriptor> plan);

// Where the bytes an entry programs are read: the image, or a saved copy.
LinearAddress block_source(const Program& p, std::size_t index, const BlockDescriptor& e);

// After a pass: every range it programmed or restored still holds what went into it.
// 0 or -33.
ErrorNumber compare_programmed_ranges(Program& p);

}  // namespace kerfly
