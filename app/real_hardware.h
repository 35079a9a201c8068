// The host's consent to a description that reaches this computer's own hardware: the
// --real-hardware option, and root where the windows or ports need it.
#pragma once

#include <optional>
#include <string>

#include "sim/config/machine_config.h"

namespace kerfly::app {

// Why the run must not start, or nothing when it may. description names the file in the
// message; euid is the effective user (geteuid()). A window on a plain file (a stand-in
// for /dev/mem) needs the option but not root; a character device or any port needs both.
std::optional<std::string> real_hardware_refusal(const sim::MachineConfig& config,
                                                 const std::string& description, bool option_given,
                                                 unsigned euid);

}  // namespace kerfly::app
