// Runs a program function on a machine and reports how the machine ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/program.h"
#include "sim/machine/machine.h"

namespace kerfly::sim {

struct RunEnd {
    // returned: the program function came back instead of ending the machine.
    enum class How : std::uint8_t { exit, reset, halt, time_limit, fault, returned, power_loss };
    How how = How::returned;
    int code = 0;  // DOS exit code
    std::string message;
    std::uint64_t t_ns = 0;
};

const char* how_name(RunEnd::How how);

// The program ends the machine through Hardware calls that do not return; whatever way
// it ends is caught here and nowhere else.
RunEnd run_program(Machine& machine, Program& program,
                   const std::function<void(Program&)>& body);

}  // namespace kerfly::sim
