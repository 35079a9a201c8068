// 8254 timer channel 2 (ports 0x42, 0x43) and system port B (0x61) driving the
// speaker. Every sounded tone is recorded with its frequency, start and length.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/events.h"

namespace kerfly::sim {

class PitSpeaker {
public:
    PitSpeaker(const VirtualClock& clock, MachineEvents*& events);

    std::uint8_t read(std::uint16_t port);  // 0x40-0x43, 0x61
    void write(std::uint16_t port, std::uint8_t value);

    const std::vector<Tone>& tones() const;
    // Ends a tone still sounding (the machine stopped).
    void finish();
};

}  // namespace kerfly::sim
