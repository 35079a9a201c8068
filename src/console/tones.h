// Speaker patterns played through timer channel 2 and port 0x61.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct ToneStep {
    std::uint16_t divisor = 0;   // timer channel 2 count; 0 is a rest
    std::uint16_t duration = 0;  // in 65 ms units; 0 ends the list
};

// 20480 sounds at about 58 Hz, 1024 at about 1165 Hz (the timer runs at 1193182 Hz).
constexpr std::uint16_t TONE_LOW = 20480;
constexpr std::uint16_t TONE_HIGH = 1024;

constexpr ToneStep error_tone[] = {{TONE_LOW, 10}, {}};
constexpr ToneStep completion_tone[] = {{TONE_HIGH, 10}, {}};
constexpr ToneStep tick_tone[] = {{TONE_HIGH, 1}, {}};
constexpr ToneStep exit_beeps[] = {{0, 4}, {TONE_HIGH, 2}, {0, 4}, {TONE_HIGH, 2},
                                   {0, 4}, {TONE_HIGH, 2}, {}};
constexpr ToneStep reboot_beeps[] = {{0, 4}, {TONE_HIGH, 2}, {0, 4}, {TONE_HIGH, 2}, {}};
constexpr ToneStep alarm_beeps[] = {{0, 4}, {TONE_HIGH, 2}, {}};

// Plays the steps up to the one with duration 0.
void play_tones(Hardware& hw, const ToneStep* list);

}  // namespace kerfly
