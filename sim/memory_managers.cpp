#include "sim/memory_managers.h"
#include "sim/machine.h"
namespace kerfly::sim {
MemoryManagers::MemoryManagers(Machine&) {}
void MemoryManagers::install() {}
void MemoryManagers::ems_service(Registers&) {}
bool MemoryManagers::multiplex(Registers&) { return false; }
}  // namespace kerfly::sim
