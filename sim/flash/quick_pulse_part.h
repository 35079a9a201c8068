// 12 V bulk-erase flash programmed and erased by timed pulses: Intel/AMD/Catalyst/ISSI
// 28F256/512/010/020, Mitsubishi 28F101, SGS M28F101, Macronix MX28F1000.
//
// Facts (Intel 28F010/28F020 and AMD 28F256/28F010 data sheets): the command register
// works only with 12 V on VPP; without it the part is a read-only EPROM and the
// register holds 00h (read). Commands: 00h read; 90h read identifier (maker at 0,
// device at 1; AMD also takes 80h); 20h 20h erase; A0h erase verify, written at the
// address to check, then a read of it; 40h then PA/PD program; C0h program verify, then
// a read returns the byte at the programmed address; FFh reset (FFh FFh leaves any
// setup, the first being taken as data). A pulse starts on the write that completes
// the command and ends on the next write or when the stop timer runs out; the program
// pulse is the part's typical byte-program time (10 us), the erase pulse 10 ms. The
// whole array must be programmed to 00h before an erase.
//
// How the cells answer the pulses (a model, the data sheets give only the algorithm's
// limits of 25 program and 1000 erase pulses): each bit of each byte needs 1 to 3
// program pulses, each byte 1/2 to 1 times the part's typical erase time in erase
// pulses, both drawn from a hash of the address and the seed, so a single pulse
// sometimes leaves bits unprogrammed and the verify reads the partly programmed byte.
// Pulse time counts as it is applied: a pulse cut short by an early verify does less.
// Time on a byte adds up while the same byte and data are programmed pulse after
// pulse; moving on to another byte drops the charge of bits that had not switched.
//
// A pulse that fails (an injected transient failure) does nothing to the cells and adds
// no time to the byte's or the erase's account: the verify that follows reads what was
// there, and the next pulse starts afresh. The automatic erase fails by running to its
// maximum time and reading the array again, unchanged.
//
// Erasing without programming everything to 00h first is the user's risk, as on the
// real part: every byte that was not 00h when an erase began is over-erased. It reads
// FFh like its neighbours, but its bits then need OVER_ERASE_PROGRAM_PULSES more
// program pulses each, more than the 25 a byte is allowed, so programming it fails
// until it has been programmed to 00h and erased properly again.
//
// Macronix MX28F1000P (auto_chip_erase): 15 us byte program and an automatic chip
// erase with its own pre-programming. Its command codes were not found; the part is
// modelled with the 28F010 set plus 30h 30h for the automatic erase, reporting as the
// Am28F010A does (DQ7 0 and DQ6 toggling until done, then read mode).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/flash/flash_part.h"

namespace kerfly::sim::flash {

struct QuickPulseOptions {
    std::uint32_t seed = 0x28F010;  // draws the pulses each byte needs
    bool auto_chip_erase = false;   // Macronix 30h 30h automatic chip erase
};

class QuickPulsePart final : public FlashPart {
  public:
    enum class Command : std::uint8_t {
        read = 0x00,
        read_identifier = 0x90,
        read_identifier_alternate = 0x80,  // AMD
        erase_setup = 0x20,                // also the erase command
        erase_verify = 0xA0,
        program_setup = 0x40,
        program_verify = 0xC0,
        reset = 0xFF,
        auto_chip_erase = 0x30,  // Macronix, written twice
    };

    static constexpr std::uint64_t ERASE_PULSE_NS = 10'000'000;
    static constexpr std::uint64_t DEFAULT_PROGRAM_PULSE_NS = 10'000;
    static constexpr std::uint32_t OVER_ERASE_PROGRAM_PULSES = 30;

    QuickPulsePart(PartSpec params, const VirtualClock& clock, Faults faults = {},
                   QuickPulseOptions options = {});

    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

  private:
    enum class State : std::uint8_t {
        read,
        identifier,
        erase_setup,
        erasing,  // erase pulse applied
        erase_verify,
        program_setup,
        programming,  // program pulse applied
        program_verify,
        auto_erase_setup,
        auto_erasing,
    };

    // Program pulses bit (0-7) of the byte needs, over-erasure included.
    std::uint32_t program_pulses_needed(std::uint32_t offset, unsigned bit) const;
    std::uint32_t erase_pulses_needed(std::uint32_t offset) const;
    std::uint64_t program_pulse_ns() const;
    // A pulse's stop timer runs out, or the automatic erase ends.
    void on_event(std::uint64_t t_ns) override;
    bool pulsing() const { return pulse_start_ns_ != NEVER_NS; }
    std::uint64_t pulse_limit_ns() const;
    // The pulse ends after pulse_ns, on a write or its stop timer.
    void end_pulse(std::uint64_t pulse_ns);
    // Without 12 V the register is held at read: an EPROM.
    void hold_at_read();
    void finish_program_pulse(std::uint64_t pulse_ns);
    void finish_erase_pulse(std::uint64_t pulse_ns);
    void start_erase_pulse();
    // Returns false for a byte the part takes as no command (read follows).
    bool command(std::uint32_t offset, std::uint8_t value);
    std::uint32_t hash(std::uint32_t offset, std::uint32_t salt) const;

    QuickPulseOptions options_;
    State state_ = State::read;
    std::uint32_t latch_ = 0;  // address latched by the program or erase-verify write
    std::uint8_t program_data_ = 0xFF;
    std::uint64_t pulse_start_ns_ = NEVER_NS;  // NEVER_NS: no pulse applied
    bool pulse_fails_ = false;                 // an injected transient failure
    // Program time given so far to program_target_/program_target_data_.
    std::uint32_t program_target_ = 0;
    std::uint8_t program_target_data_ = 0xFF;
    std::uint64_t program_time_ns_ = 0;
    // Erase time given since the erase began; an erase begins at the first pulse after
    // a program pulse (or power-on).
    bool erase_open_ = false;
    std::uint64_t erase_time_ns_ = 0;
    bool toggle_ = false;
    std::vector<std::uint8_t> over_erased_;
};

}  // namespace kerfly::sim::flash
