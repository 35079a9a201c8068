#include "sim/machine_config.h"
namespace kerfly::sim {
MachineConfig load_machine_config(const std::filesystem::path&) { return {}; }
MachineConfig parse_machine_config(std::string_view, const std::string&) { return {}; }
}  // namespace kerfly::sim
