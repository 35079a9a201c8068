// System BIOS as a loaded DOS program finds it: its image at 0xE0000-0xFFFFF (shadowed
// from the flash part at POST), the interrupt vector table, the BIOS data area, and the
// disk (13h), system (15h, APM), keyboard (16h) and time-of-day (1Ah) services.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ground/hardware.h"
#include "sim/board/keys.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

class Bios {
  public:
    static constexpr std::uint32_t AREA_BASE = 0xE0000;
    static constexpr std::uint32_t AREA_SIZE = 0x20000;

    Bios(Firmware& firmware, Typist& typist);

    // Maps the BIOS image (write-protected, as after POST's shadowing); vector table with
    // 0:0 everywhere no service is loaded, data area, services.
    void install();
    // POST's shadow copy: the top of the BIOS flash part replaces the image's top.
    void shadow(std::span<const std::uint8_t> part);

    void keyboard_service(Registers& r);
    void system_service(Registers& r);
    void disk_service(Registers& r);
    void time_service(Registers& r);

    bool apm_connected() const { return apm_connected_; }
    bool apm_enabled() const { return apm_enabled_; }
    bool apm_engaged() const { return apm_engaged_; }

  private:
    void advanced_power_management(Registers& r);
    // Runs POST's placement of one service: an IRET at its entry, the vector, the handler.
    void place_entry(std::uint16_t offset);
    void place_service(std::uint8_t vector, std::uint16_t offset,
                       void (Bios::*handler)(Registers&));

    // The keyboard ring in the data area; false when empty, respectively full.
    bool take_key(std::uint16_t& key, bool remove);
    bool store_key(std::uint16_t key);

    std::uint32_t ticks_since_midnight();
    std::uint8_t read_rtc(std::uint8_t index);
    void write_rtc(std::uint8_t index, std::uint8_t value);
    bool wait_rtc_update();

    Firmware& firmware_;
    Typist& typist_;
    std::vector<std::uint8_t> area_;  // AREA_BASE.. on the bus, read-only there

    // Time of day at power-on, the start of the BIOS tick count.
    std::uint64_t post_ns_since_midnight_ = 0;
    // Ticks added by int 1Ah AH = 01h (set tick count), modulo a day.
    std::int64_t tick_adjust_ = 0;
    std::uint32_t last_day_ = 0;

    std::uint8_t diskette_status_ = 0;

    bool apm_connected_ = false;
    bool apm_enabled_ = true;
    bool apm_engaged_ = true;
    // The APM version in force on this connection, BCD (1.0 until the driver says more).
    std::uint16_t apm_connection_version_ = 0x0100;
};

}  // namespace kerfly::sim
