#include "console/tones.h"

#include "ground/pc_ports.h"
#include "machine/services.h"

namespace kerfly {

namespace {

void wait_units(Hardware& hw, std::uint16_t units) {
    for (std::uint16_t unit = 0; unit < units; ++unit) {
        for (int i = 0; i < 6; ++i) delay(hw, DELAY_10_MS);
        for (int i = 0; i < 5; ++i) delay(hw, DELAY_1_MS);
    }
}

}  // namespace

void play_tones(Hardware& hw, const ToneStep* list) {
    for (const ToneStep* step = list; step->duration != 0; ++step) {
        hw.out8(PORT_TIMER_CONTROL, TIMER_2_SQUARE_WAVE);
        hw.out8(PORT_TIMER_2, low_byte(step->divisor));
        hw.out8(PORT_TIMER_2, high_byte(step->divisor));
        if (step->divisor != 0) {
            hw.out8(PORT_SYSTEM_CONTROL_B, hw.in8(PORT_SYSTEM_CONTROL_B) | SPEAKER_GATE_AND_DATA);
        }
        wait_units(hw, step->duration);
        if (step->divisor != 0) {
            hw.out8(PORT_SYSTEM_CONTROL_B, hw.in8(PORT_SYSTEM_CONTROL_B) & ~SPEAKER_GATE_AND_DATA);
        }
    }
}

}  // namespace kerfly
