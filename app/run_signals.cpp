#include "app/run_signals.h"

#include <array>
#include <csignal>
#include <string>

#include "app/terminal.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::app {

namespace {

constexpr std::array<int, 3> STOP_SIGNALS = {SIGINT, SIGHUP, SIGTERM};

// Only what a signal handler may touch.
volatile std::sig_atomic_t signal_come = 0;
volatile std::sig_atomic_t stopped_by = 0;

void on_stop_signal(int signal_number) {
    if (signal_come == 0) {
        signal_come = signal_number;
        return;
    }
    die_of_signal(signal_number);
}

std::array<struct sigaction, STOP_SIGNALS.size()> earlier{};
std::array<bool, STOP_SIGNALS.size()> caught{};

}  // namespace

SignalStop::SignalStop() {
    signal_come = 0;
    stopped_by = 0;
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a read of the terminal waiting for a key returns, and the key
    // source stops the run.
    stop.sa_flags = 0;
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
        caught[i] = sigaction(STOP_SIGNALS[i], nullptr, &earlier[i]) == 0 &&
                    earlier[i].sa_handler != SIG_IGN &&
                    sigaction(STOP_SIGNALS[i], &stop, nullptr) == 0;
    }
}

SignalStop::~SignalStop() {
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
        if (caught[i]) sigaction(STOP_SIGNALS[i], &earlier[i], nullptr);
    }
}

void SignalStop::heartbeat(std::uint64_t) {
    stop_if_signalled();
}

void SignalStop::stop_if_signalled() const {
    const int signal_number = signal_come;
    if (signal_number == 0 || stopped_by != 0) return;
    stopped_by = signal_number;
    throw sim::MachineStop{sim::Ending::signal, signal_number,
                           std::string("stopped by ") + signal_name(signal_number)};
}

int run_stopped_by_signal() {
    return stopped_by;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "SIG?";
    }
}

}  // namespace kerfly::app
