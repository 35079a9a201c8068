// Runs a program function on a machine and reports how the machine ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ground/program.h"
#include "sim/machine/machine.h"

namespace kerfly::sim {

struct RunEnd {
    using How = Ending;
    How how = How::returned;
    int code = 0;  // DOS exit code; the signal's number for How::signal
    std::string message;
    std::uint64_t t_ns = 0;
};

// The program ends the machine through Hardware calls that do not return; whatever way
// it ends is caught here and nowhere else.
RunEnd run_program(Machine& machine, Program& program, const std::function<void(Program&)>& body);

}  // namespace kerfly::sim
