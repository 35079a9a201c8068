// What every fuzz target shares: a drive C: folder of the process's own, emptied for
// each input, and a fresh simulated PC per input whose every ending is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/program.h"
#include "sim/config/machine_config.h"
#include "sim/machine/runner.h"

namespace kerfly::fuzz {

// Sections of one input are separated by this line (also in the dictionaries).
constexpr std::string_view SECTION_MARK = "\n%%kerfly%%\n";

// Splits an input into at most `count` sections, the last taking the rest; an input
// with fewer marks has fewer sections.
std::vector<std::string_view> split_sections(const std::uint8_t* data, std::size_t size,
                                             std::size_t count);

// The utility's command line: the text split at blanks, tabs and line ends.
std::vector<std::string> split_words(std::string_view text);

// The process's own folder that is drive C: (on tmpfs where there is one), empty.
const std::filesystem::path& fresh_disk();
void write_disk_file(const std::string& name, std::string_view bytes);

// A description the fuzzer wrote may only name files in the disk folder and never reach
// this computer's hardware; the machine is not built from any other.
bool keeps_to_disk(const sim::MachineConfig& config);

// A run's cost in host time follows the virtual time and board instructions it may take,
// and its memory the RAM: a description may ask for an hour, 10^10 instructions and
// 3 GB, so a fuzzed run gets a minute, 2 million and 64 MB. Every path still ends the
// same way, only sooner: a hang is found either way.
void clamp_limits(sim::MachineConfig& config);

// The reference machine on the fresh disk, its part not kept between runs.
sim::MachineConfig reference_machine();

// Builds the machine as the executable does and runs `body` on it (the utility unless
// told otherwise), then does what the executable does after a run: the exit status, the
// post-mortem, and either the dry run's plan (`dry`: the run stops before the first
// write to the part, which keeps an input cheap) or saving the machine's state into the
// disk folder. A description the machine refuses is an answer too (false). Every ending
// the machine has is one; a C++ exception that reached the runner from the utility or the
// simulator is a fault of ours, so it aborts for libFuzzer.
bool run_on_fresh_machine(sim::MachineConfig config, bool dry,
                          const std::function<void(Program&)>& body = {});

}  // namespace kerfly::fuzz
