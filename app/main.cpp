// kerfly [HOST OPTIONS] [--] [KERFLY ARGUMENTS...]: runs the utility on a simulated PC.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/run_signals.h"
#include "app/terminal.h"
#include "sim/config/machine_config.h"

int main(int argc, char** argv) {
    using namespace kerfly::app;
    std::string error;
    const auto options = parse_host_options(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "kerfly: " << error << "\n" << host_usage;
        return STATUS_HOST_ERROR;
    }
    if (options->help) {
        std::cout << host_usage;
        return 0;
    }
    if (options->version) {
        std::cout << host_version;
        return 0;
    }
    try {
        const int status = run_host(*options);
        if (const int signal_number = run_stopped_by_signal()) die_of_signal(signal_number);
        return status;
    } catch (const kerfly::sim::ConfigError& e) {
        std::cerr << "kerfly: " << e.message << "\n";
        return STATUS_HOST_ERROR;
    } catch (const std::invalid_argument& e) {
        // A flash part whose own parameters do not hold together: the simulator's fault,
        // reported like a bad description rather than ending in std::terminate.
        std::cerr << "kerfly: " << e.what() << "\n";
        return STATUS_HOST_ERROR;
    }
}
