#include "sim/kbc.h"
#include "sim/machine.h"
namespace kerfly::sim {
KeyboardController::KeyboardController(Machine&) {}
std::uint8_t KeyboardController::read_data() { return 0; }
std::uint8_t KeyboardController::read_status() { return 0; }
void KeyboardController::write_data(std::uint8_t) {}
void KeyboardController::write_command(std::uint8_t) {}
bool KeyboardController::a20() const { return false; }
std::uint8_t KeyboardController::output_port() const { return 0; }
SystemControlPort::SystemControlPort(Machine&) {}
std::uint8_t SystemControlPort::read() { return 0; }
void SystemControlPort::write(std::uint8_t) {}
bool SystemControlPort::a20() const { return false; }
}  // namespace kerfly::sim
