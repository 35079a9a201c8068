#include "console/checkpoint.h"

#include <cstdio>

#include "console/screen.h"
#include "console/tones.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "machine/services.h"

namespace kerfly {

namespace {

// The clock keeps BCD: each nibble is one digit.
char high_digit(std::uint8_t bcd) {
    return static_cast<char>('0' + (bcd >> 4));
}
char low_digit(std::uint8_t bcd) {
    return static_cast<char>('0' + (bcd & 0x0F));
}

}  // namespace

void post_checkpoint(Program& p, CheckpointCode code) {
    Hardware& hw = p.hw;
    hw.out8(PORT_DIAGNOSTIC, code);
    if (p.run.options & OPT_P) return;
    hw.out8(PORT_DIAGNOSTIC, code);
    const std::uint8_t seconds = read_cmos(hw, CMOS_SECONDS);
    const std::uint8_t minutes = read_cmos(hw, CMOS_MINUTES);
    const std::uint8_t hours = read_cmos(hw, CMOS_HOURS);
    if (p.run.state & RS_SCREEN) {
        char text[16] = {};  // "14:05:09(1E)"
        std::snprintf(text, sizeof text, "%c%c:%c%c:%c%c(%2X)", high_digit(hours), low_digit(hours),
                      high_digit(minutes), low_digit(minutes), high_digit(seconds),
                      low_digit(seconds), static_cast<unsigned>(code));
        put_line(p, TIME_LINE_COLUMN, STATUS_ROW, ATTRIBUTE_WHITE_ON_BLUE, 0, text);
    }
    if (seconds != p.console.last_seconds) {
        // The run's first checkpoint only starts the count.
        if ((p.run.options & OPT_S) == 0 && p.console.last_seconds != 0xFF) {
            play_tones(hw, tick_tone);
        }
        p.console.last_seconds = seconds;
    }
}

}  // namespace kerfly
