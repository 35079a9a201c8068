// Signals that ask a run to stop: Ctrl-C (SIGINT), a hang-up (SIGHUP) and SIGTERM. While
// a SignalStop is in place the first of them stops the machine where it is, so the run
// ends as any run does, with its trace, state and screen written; a second one ends the
// process at once. A signal the parent set to be ignored (nohup) stays ignored.
#pragma once

#include <cstdint>

#include "sim/machine/events.h"

namespace kerfly::app {

class SignalStop final : public sim::MachineEvents {
  public:
    SignalStop();
    ~SignalStop() override;
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    void heartbeat(std::uint64_t t) override;
    // Ends the machine (Ending::signal) once a signal has come; the key source calls it
    // too, since a wait for a key at the terminal has no heartbeat.
    void stop_if_signalled() const;
};

// The signal that stopped the last run, 0 when none did. The process is to end by it
// once the run's files are written, so whoever started it sees how it ended.
int run_stopped_by_signal();

// "SIGINT", "SIGHUP", "SIGTERM".
const char* signal_name(int signal_number);

}  // namespace kerfly::app
