// System BIOS as a loaded DOS program finds it: the interrupt vector table, the BIOS
// data area, and the keyboard (0x16) and system (0x15, APM) services.
#pragma once

#include <cstdint>

#include "machine/hardware.h"

namespace kerfly::sim {

class Machine;

class Bios {
  public:
    explicit Bios(Machine& machine);

    // Vector table with 0:0 everywhere no service is loaded, data area, services.
    void install();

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

    Machine& machine_;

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
