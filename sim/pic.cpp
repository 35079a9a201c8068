#include "sim/pic.h"
namespace kerfly::sim {
std::uint8_t Pic::read(std::uint16_t) { return 0; }
void Pic::write(std::uint16_t, std::uint8_t) {}
std::uint8_t Pic::master_mask() const { return 0; }
std::uint8_t Pic::slave_mask() const { return 0; }
}  // namespace kerfly::sim
