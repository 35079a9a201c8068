// Motorola MC146818 real-time clock with its CMOS RAM, behind index port 0x70 (bit 7
// of which is the chipset's NMI mask) and data port 0x71.
//
// Facts from the MC146818A data sheet: registers 0-9 time, calendar and alarms, A-D
// control and status, 0x0E-0x7F RAM (AT-compatible 128-byte part). The time registers
// hold raw bytes in the format register B selects (BCD or binary, 12- or 24-hour) and
// the update logic increments them in that format, as the chip does; changing the
// format without rewriting the time leaves bytes the chip would misread, as on the
// real part.
//
// Timing phase: the 32.768 kHz divider chain starts at virtual time 0, so each update
// completes exactly on a whole virtual second k >= 1. UIP (register A bit 7) reads 1
// in [k s - 2228 us, k s): 244 us of warning plus the 1984 us update. The time
// registers keep the old second during the update and show the new one from k s on.
// SET (register B bit 7) inhibits updates and clears UIP and UIE; the divider keeps
// running, so after SET is cleared the next update still falls on a whole second and
// the seconds spent in SET are lost, as on the chip. Divider bits other than 010 hold
// the chain; the first update after it is released to 010 completes 500 ms + 1984 us
// later (data sheet: "the first update cycle begins one-half second later").
//
// Register C: UF at each update, AF when the alarm bytes match (0xC0-0xFF = any), PF
// at the rate of RS3-0; reading C clears it. Interrupts are not delivered. DSE
// (daylight saving) is stored but not acted on.
//
// Conditions: stopped = oscillator dead in the middle of an update (UIP reads 1
// forever, no updates, RAM kept); halted = oscillator dead between updates (UIP reads 0
// forever, the time never advances, RAM kept; register A cannot restart a time base
// that is not there). A running chip's oscillator may also die at a given virtual time:
// everything it clocks freezes in the phase it had then, so the chip is stopped if that
// fell within an update's UIP window and halted otherwise, keeping the time it showed;
// absent = no chip on the bus (0x71 reads 0xFF, writes ignored) while 0x70 and
// its NMI bit, which belong to the chipset, still work.
//
// Power-on contents are what a 1990s AT BIOS leaves: A 0x26, B 0x02, D 0x80, shutdown
// byte 0, one 1.44 MB floppy, hard disk type 47, VGA, 640 KB base memory, extended
// memory from the constructor, century byte 0x32 and a valid checksum at 0x2E/0x2F
// over 0x10-0x2D. Port 0x70 starts at 0x0D (register D, NMI on), the index a BIOS
// leaves after checking VRT at the end of POST.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "sim/config/machine_config.h"
#include "sim/machine/clock.h"
#include "sim/machine/io_ports.h"
#include "sim/machine/wall_clock.h"  // parse_wall_clock, for those who start an Rtc

namespace kerfly::sim {

class Rtc {
  public:
    // Register numbers and bits, MC146818A data sheet. Public because firmware reaches
    // the chip through the ports and so knows its register map, as a real BIOS does.
    static constexpr std::uint8_t REG_SECONDS = 0x00;
    static constexpr std::uint8_t REG_SECONDS_ALARM = 0x01;
    static constexpr std::uint8_t REG_MINUTES = 0x02;
    static constexpr std::uint8_t REG_MINUTES_ALARM = 0x03;
    static constexpr std::uint8_t REG_HOURS = 0x04;
    static constexpr std::uint8_t REG_HOURS_ALARM = 0x05;
    static constexpr std::uint8_t REG_WEEKDAY = 0x06;
    static constexpr std::uint8_t REG_DATE = 0x07;
    static constexpr std::uint8_t REG_MONTH = 0x08;
    static constexpr std::uint8_t REG_YEAR = 0x09;
    static constexpr std::uint8_t REG_A = 0x0A;
    static constexpr std::uint8_t REG_B = 0x0B;
    static constexpr std::uint8_t REG_C = 0x0C;
    static constexpr std::uint8_t REG_D = 0x0D;
    static constexpr std::uint8_t FIRST_RAM = 0x0E;

    static constexpr std::uint8_t A_UIP = 0x80;
    static constexpr std::uint8_t A_DIVIDER_MASK = 0x70;
    static constexpr std::uint8_t A_DIVIDER_32K = 0x20;  // DV2-0 = 010, 32.768 kHz time base
    static constexpr std::uint8_t A_RATE_MASK = 0x0F;
    static constexpr std::uint8_t B_SET = 0x80;
    static constexpr std::uint8_t B_PIE = 0x40;
    static constexpr std::uint8_t B_AIE = 0x20;
    static constexpr std::uint8_t B_UIE = 0x10;
    static constexpr std::uint8_t B_BINARY = 0x04;
    static constexpr std::uint8_t B_24_HOUR = 0x02;
    static constexpr std::uint8_t B_DSE = 0x01;
    static constexpr std::uint8_t C_IRQF = 0x80;
    static constexpr std::uint8_t C_PF = 0x40;
    static constexpr std::uint8_t C_AF = 0x20;
    static constexpr std::uint8_t C_UF = 0x10;
    static constexpr std::uint8_t D_VRT = 0x80;
    static constexpr std::uint8_t HOUR_PM = 0x80;
    static constexpr std::uint8_t ALARM_ANY = 0xC0;  // 11xxxxxx matches every value

    static constexpr std::uint16_t INDEX_PORT = 0x70;
    static constexpr std::uint16_t DATA_PORT = 0x71;
    // Port 0x70: the index, and the chipset's NMI mask in bit 7.
    static constexpr std::uint8_t INDEX_NMI_DISABLE = 0x80;
    static constexpr std::uint8_t INDEX_MASK = 0x7F;

    // IBM AT CMOS layout: the century, which the chip's two-digit year leaves to RAM.
    static constexpr std::uint8_t CMOS_CENTURY = 0x32;

    // start_seconds: wall-clock time at virtual time 0, seconds since 1970-01-01.
    // extended_kb: extended memory reported at CMOS 0x17/0x18 and 0x30/0x31.
    static constexpr std::uint64_t NEVER = UINT64_MAX;

    // oscillator_dies_ns: virtual time at which the oscillator stops.
    Rtc(const VirtualClock& clock, RtcCondition condition, std::int64_t start_seconds,
        std::uint32_t extended_kb = 15360, std::uint64_t oscillator_dies_ns = NEVER);

    void write_index(std::uint8_t value);  // port 0x70
    std::uint8_t read_index() const;       // port 0x70 reads back the last index written
    std::uint8_t read_data();              // port 0x71
    void write_data(std::uint8_t value);   // port 0x71
    // Ports 0x70 and 0x71; every register write is reported to events.
    void install_ports(IoPorts& ports, MachineEvents& events);
    // The next virtual time at which a register could read differently without a cycle
    // to the chip: the update flag rising, an update completing, the periodic flag; NEVER
    // when the chip is not keeping time.
    std::uint64_t next_change_ns() const;

    bool nmi_enabled() const;
    std::uint8_t selected_register() const;

    // All 128 bytes as they would be saved (time registers as they read now, register
    // A without UIP, register C without clearing it). All 0xFF when the chip is absent.
    std::array<std::uint8_t, 128> cmos_bytes();
    // Restores the RAM bytes 0x0E-0x7F, the alarm bytes and registers A and B (C and D
    // are status the chip makes itself); the time keeps running from the configured
    // start, written in the restored register B's format.
    void load_cmos(std::span<const std::uint8_t> bytes);

  private:
    static constexpr std::size_t CMOS_SIZE = 128;

    // Virtual time as the divider chain has counted it: it stops when the oscillator does.
    std::uint64_t oscillator_now() const;
    void catch_up();
    bool divider_running() const;
    bool update_pending_soon() const;
    void step_one_second();
    void advance_seconds(std::uint64_t count);
    bool time_valid() const;
    void write_time(std::int64_t seconds_since_1970);
    std::uint8_t decode(std::uint8_t value) const;
    std::uint8_t encode(std::uint8_t value) const;
    std::uint8_t hour_24() const;
    void set_hour_24(std::uint8_t hour);
    bool alarm_matches() const;
    void note_periodic_edges();
    void write_register_a(std::uint8_t value);
    void write_register_b(std::uint8_t value);

    const VirtualClock& clock_;
    const RtcCondition condition_;
    const std::int64_t start_seconds_;
    const std::uint64_t oscillator_dies_ns_;

    std::array<std::uint8_t, CMOS_SIZE> bytes_{};  // UIP and the C flags kept apart
    std::uint8_t index_ = 0x0D;
    std::uint8_t flags_c_ = 0;
    std::uint64_t next_update_end_ns_ = 0;
    std::uint64_t periodic_checked_ns_ = 0;
};

}  // namespace kerfly::sim
