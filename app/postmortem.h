// What a run that began rewriting the flash and stopped before the plan's end left in
// the parts: each block of the plan against the part's contents before the run and
// against what the run meant to leave there, whether the board's start-up code
// survived, and the step that recovers.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ground/program.h"
#include "sim/machine/machine.h"

namespace kerfly::app {

// "new": what the run meant to leave there. A block that holds what it held before
// reads unchanged, also where the run meant to write the same bytes.
enum class BlockState : std::uint8_t { unchanged, fresh, erased, torn };

// For blocks: "unchanged", "new", "erased", "torn"; for the boot code "old" in place of
// "unchanged".
const char* block_state_name(BlockState state);
const char* boot_code_name(BlockState state);

struct BlockReport {
    std::size_t entry = 0;  // in the plan, from 0 as the screen's grid counts
    std::uint32_t flash = 0;
    std::uint32_t bytes = 0;
    BlockState state = BlockState::unchanged;
};

// Where the processor starts: a range of the bus, in one part.
struct BootArea {
    std::size_t socket = 0;
    std::uint32_t part_offset = 0;
    std::uint32_t flash = 0;
    std::uint32_t bytes = 0;
};

// One part the plan wrote to. boot_code and advice are the board's, the same for every
// part.
struct PostMortem {
    std::size_t socket = 0;
    std::string part;
    std::vector<BlockReport> blocks;
    std::optional<BootArea> boot_area;  // none: no part holds the reset vector
    BlockState boot_code = BlockState::unchanged;
    std::string advice;
};

// Every part's cells, in the description's order: taken before the run.
using PartContents = std::vector<std::vector<std::uint8_t>>;
PartContents part_contents(const sim::Machine& machine);

// Empty unless programming began and the plan did not run to its end.
std::vector<PostMortem> post_mortem(sim::Machine& machine, const Program& program,
                                    const PartContents& before);

// The trace's fields after "ev", and the lines standard error gets.
std::string postmortem_fields(const PostMortem& report);
void print_post_mortem(std::ostream& out, const PostMortem& report);

}  // namespace kerfly::app
