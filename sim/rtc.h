// Motorola MC146818 real-time clock with its CMOS RAM, behind index port 0x70 (bit 7
// of which is the chipset's NMI mask) and data port 0x71.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/clock.h"
#include "sim/machine_config.h"

namespace kerfly::sim {

class Rtc {
public:
    // start_seconds: wall-clock time at virtual time 0, seconds since 1970-01-01.
    Rtc(const VirtualClock& clock, RtcCondition condition, std::int64_t start_seconds);

    void write_index(std::uint8_t value);  // port 0x70
    std::uint8_t read_index() const;       // port 0x70 reads back the last index written
    std::uint8_t read_data();              // port 0x71
    void write_data(std::uint8_t value);   // port 0x71

    bool nmi_enabled() const;
    std::uint8_t selected_register() const;

    // All 128 bytes as they would be saved (time registers as they read now).
    std::array<std::uint8_t, 128> cmos_bytes();
    // Restores the RAM bytes 0x0E-0x7F and registers A-D; the time keeps running from
    // the configured start.
    void load_cmos(std::span<const std::uint8_t> bytes);
};

// "YYYY-MM-DD HH:MM:SS" (a 'T' between date and time also accepted) to seconds since
// 1970-01-01; false when malformed.
bool parse_wall_clock(std::string_view text, std::int64_t& seconds);

}  // namespace kerfly::sim
