#include "sim/bios.h"
#include "sim/machine.h"
namespace kerfly::sim {
Bios::Bios(Machine&) {}
void Bios::install() {}
void Bios::keyboard_service(Registers&) {}
void Bios::system_service(Registers&) {}
bool Bios::apm_connected() const { return false; }
bool Bios::apm_enabled() const { return true; }
}  // namespace kerfly::sim
