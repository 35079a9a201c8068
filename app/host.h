// The host side of the kerfly executable: its options, running the program on a
// machine built from them, and the exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "ground/program.h"
#include "sim/machine/runner.h"

namespace kerfly::app {

constexpr int STATUS_HOST_ERROR = 2;
constexpr int STATUS_POWER_LOSS = 123;
constexpr int STATUS_TIME_LIMIT = 124;
constexpr int STATUS_MACHINE_FAULT = 125;

struct HostOptions {
    std::string machine_file;
    std::string disk_dir = ".";
    std::vector<std::string> keys;
    std::string trace_file;
    std::string screen_file;
    std::string screenshot_file;
    bool help = false;
    // The description may reach this computer's own flash window and ports.
    bool real_hardware = false;
    // The live display and keys from an interactive terminal; tests turn it off.
    bool use_terminal = true;
    std::vector<std::string> arguments;
};

extern const char* const host_usage;

// Host options come first; the first argument that is not one, or everything after a
// lone "--", is the utility's own command line. Empty with a message on error.
std::optional<HostOptions> parse_host_options(const std::vector<std::string>& args,
                                              std::string& error);

int exit_status(const sim::RunEnd& end, const Program& program);

// Builds the machine, runs `body` on it (the utility unless a test gives another), shown
// live on an interactive terminal, and writes trace, screen, screenshot and machine state.
int run_host(const HostOptions& options, const std::function<void(Program&)>& body = program_entry);

}  // namespace kerfly::app
