#include "sim/speaker.h"
namespace kerfly::sim {
PitSpeaker::PitSpeaker(const VirtualClock&, MachineEvents*&) {}
std::uint8_t PitSpeaker::read(std::uint16_t) { return 0; }
void PitSpeaker::write(std::uint16_t, std::uint8_t) {}
const std::vector<Tone>& PitSpeaker::tones() const { static std::vector<Tone> t; return t; }
void PitSpeaker::finish() {}
}  // namespace kerfly::sim
