#include "sim/vga.h"
#include "sim/machine.h"
namespace kerfly::sim {
Vga::Vga(Machine&, VideoAdapter) {}
void Vga::install() {}
std::uint8_t Vga::read_port(std::uint16_t) { return 0xFF; }
void Vga::write_port(std::uint16_t, std::uint8_t) {}
void Vga::video_service(Registers&) {}
std::array<std::uint16_t, 2000> Vga::text_cells() const { return {}; }
std::vector<std::string> Vga::screen_lines() const { return std::vector<std::string>(25); }
std::uint8_t Vga::mode() const { return 3; }
bool Vga::blink_enabled() const { return true; }
std::uint8_t Vga::crtc_register(std::uint8_t) const { return 0; }
const char* cp437_to_utf8(std::uint8_t) { return " "; }
}  // namespace kerfly::sim
