// How a simulated machine stops. Thrown from inside a Hardware call; only the runner
// catches it, so the program under test never sees it.
#pragma once

#include <cstdint>
#include <string>

namespace kerfly::sim {

// returned: the program function came back instead of ending the machine (only the
// runner reports it; nothing throws it). signal: the host was told to stop (Ctrl-C, a
// hang-up) and stopped the machine where it was; the code is the signal's number.
enum class Ending : std::uint8_t {
    exit,
    reset,
    halt,
    time_limit,
    fault,
    power_loss,
    returned,
    signal
};

// The name the trace and the summary line use.
const char* how_name(Ending how);

struct MachineStop {
    using How = Ending;
    How how = How::fault;
    int code = 0;  // DOS exit code for How::exit, the signal's number for How::signal
    std::string message;
};

// Endings any part of the machine may take.
[[noreturn]] inline void machine_fault(const std::string& message) {
    throw MachineStop{Ending::fault, 0, message};
}
[[noreturn]] inline void halt_for_good(const std::string& message) {
    throw MachineStop{Ending::halt, 0, message};
}
[[noreturn]] inline void reset_pulse(const std::string& source) {
    throw MachineStop{Ending::reset, 0, "reset pulse from " + source};
}

}  // namespace kerfly::sim
