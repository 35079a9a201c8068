// The dry run: the update runs on the machine up to the checks made before the first
// write to the part, then stops, and the plan it would carry out is read from it. The
// machine and its files stay as they were.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flash/block_plan.h"
#include "ground/program.h"
#include "sim/machine/events.h"
#include "sim/machine/runner.h"

namespace kerfly::app {

// One entry of the plan as the run would perform it.
struct PlannedBlock {
    std::size_t entry = 0;
    // False: the walk passes the entry over (an entry for another part).
    bool performed = false;
    BlockSteps steps;
    // The board's before-block procedure takes the block over: none of its steps run.
    bool taken_by_board = false;
    std::string part;  // the device the entry is performed with
    LinearAddress flash_address = 0;
    std::uint32_t size = 0;
    // Where the block lies in the simulated part, through the address-line swap.
    std::optional<std::uint32_t> part_offset;
    std::string socket;  // the part there
    std::uint32_t image_offset = 0;
    // Programs what an earlier SAVE entry copied, not the image.
    bool from_saved_copy = false;
    // The part erases only whole: its first ERASE entry of a pass erases all of it.
    bool whole_part_erase = false;
    // The program step: how many bytes of the part differ from what goes into them.
    std::optional<std::uint64_t> changes;
};

// The grid's seven lines (the header and the six steps), as code page 437 bytes.
using GridPage = std::array<std::string, 7>;

struct Plan {
    std::string machine;
    std::string module;  // the module's description and version
    bool identified = false;
    std::string part;
    std::uint8_t maker_id = 0;
    std::uint8_t part_id = 0;
    std::uint16_t size_kb = 0;
    std::string image;
    std::uint32_t image_size = 0;
    std::string switches;
    std::string command_line;
    std::vector<PlannedBlock> blocks;
    // The checks settled which entries run (they stopped no earlier than that).
    bool decided = false;
    bool would_update = false;
    int status = 0;  // the exit status the run ends with; 0 when it would update
    ErrorNumber error = 0;
    std::string why;     // the error's message
    std::string ending;  // how the machine ends when the run does not update
    // The grid as each page of 16 blocks leaves it; the last is what the run leaves.
    std::vector<GridPage> grid;
    // Commands the parts took during the dry run, by part and command, in order.
    std::vector<std::pair<std::string, std::size_t>> part_commands;
    std::size_t cmos_writes = 0;
};

// What the dry run did to the machine's parts and CMOS.
class PlanWatch final : public sim::MachineEvents {
  public:
    void flash_command(std::uint64_t t, const sim::FlashCommand& command) override;
    void cmos_write(std::uint64_t t, std::uint8_t index, std::uint8_t value) override;

    std::vector<std::pair<std::string, std::size_t>> commands;  // "AMD 29F002T id-entry"
    std::size_t cmos_writes = 0;
};

// A description made ready for a dry run: drive C: keeps every write off the folder.
void prepare_dry_run(sim::MachineConfig& config);
// The program made ready for one: it stops once the checks before the first write pass.
void prepare_dry_run(Program& program);

// After the dry run ended: the plan, and the verdict the run came to.
Plan read_plan(sim::Machine& machine, Program& program, const sim::RunEnd& end, int status,
               const PlanWatch& watch);

// The dry run in one call, on a machine built from the description; nothing is saved.
Plan dry_run(sim::MachineConfig config);

// The plan as the host prints it.
std::string plan_text(const Plan& plan);

}  // namespace kerfly::app
