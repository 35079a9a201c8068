// The host side of the kerfly executable: its options, running the program on a
// machine built from them, and the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/program.h"
#include "sim/runner.h"

namespace kerfly::app {

constexpr int STATUS_HOST_ERROR = 2;
constexpr int STATUS_TIME_LIMIT = 124;
constexpr int STATUS_MACHINE_FAULT = 125;

struct HostOptions {
    std::string machine_file;
    std::string disk_dir = ".";
    std::vector<std::string> keys;
    std::string trace_file;
    std::string screen_file;
    bool help = false;
    std::vector<std::string> arguments;
};

extern const char* const host_usage;

// Host options come first; the first argument that is not one, or everything after a
// lone "--", is the utility's own command line. Empty with a message on error.
std::optional<HostOptions> parse_host_options(const std::vector<std::string>& args,
                                              std::string& error);

int exit_status(const sim::RunEnd& end, const Program& program);

// Builds the machine, runs the program, writes trace, screen and machine state.
int run_host(const HostOptions& options);

}  // namespace kerfly::app
