// How a simulated machine stops. Thrown from inside a Hardware call; only the runner
// catches it, so the program under test never sees it.
#pragma once

#include <cstdint>
#include <string>

namespace kerfly::sim {

struct MachineStop {
    enum class How : std::uint8_t { exit, reset, halt, time_limit, fault, power_loss };
    How how = How::fault;
    int code = 0;  // DOS exit code for How::exit
    std::string message;
};

const char* how_name(MachineStop::How how);

}  // namespace kerfly::sim
