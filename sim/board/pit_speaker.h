// 8254 programmable interval timer (ports 0x40-0x43) and system port B (0x61) driving
// the speaker. Every sounded tone is recorded with its frequency, start and length.
//
// The three counters run from the 1.193182 MHz clock in modes 0-5 with binary or BCD
// counts, low/high/low-then-high access, the counter latch and the read-back command
// (8254 data sheet). Counters 0 and 1 have their gates tied high; counter 2's gate is
// port B bit 0. Counter state is worked out from virtual time when it is looked at.
// A new count written to a running mode 2 or 3 counter takes effect at the next period
// boundary (the chip loads it at the next half cycle in mode 3; the difference is at
// most half a period of phase).
//
// Power-on state after POST: counter 0 mode 3, count 65536 (18.2 Hz tick); counter 1
// mode 2, count 18, low byte only (refresh); counter 2 mode 3, count 0x0533 (896 Hz,
// the BIOS beep), gate and speaker off.
//
// Port B as an AT has it: bits 0-3 read back as written (gate 2, speaker data enable,
// parity and channel check enables); bit 4 toggles with every refresh request, 18
// timer clocks (15.085 us); bit 5 is OUT2; bits 6 and 7 (channel check, parity error)
// read 0. A write of bit 7, the XT keyboard acknowledge some programs still do, is
// accepted and kept in the written byte without effect.
//
// The speaker sounds while gate 2 and data enable are both on and counter 2 runs a
// mode 3 square wave with a loaded count; its frequency is 1193182 / count rounded to
// whole hertz. A tone ends when either bit drops, the count or mode changes, or the
// machine stops (finish()).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class PitSpeaker {
  public:
    // Channel 0 as every BIOS programs it (divisor 65536 of 1.193182 MHz): the 18.2 Hz tick.
    static constexpr std::uint64_t TICK_NS = 54'925'494;

    // Ports 0x40-0x43 and 0x61.
    void install_ports(IoPorts& ports);
    // While the speaker sounds, time is heard: a tone lasts from one write to another.
    bool sounding() const { return sounding_; }
    PitSpeaker(const VirtualClock& clock, MachineEvents& events);

    std::uint8_t read(std::uint16_t port);  // 0x40-0x43, 0x61
    void write(std::uint16_t port, std::uint8_t value);

    const std::vector<Tone>& tones() const;
    // Ends a tone still sounding (the machine stopped).
    void finish();

  private:
    enum class Access : std::uint8_t { latch = 0, low = 1, high = 2, low_high = 3 };

    struct Counter {
        std::uint8_t mode = 3;
        Access access = Access::low_high;
        bool bcd = false;
        bool gate = true;
        bool loaded = false;               // a count is in the counting element
        bool triggered = false;            // modes 1 and 5: a gate edge started the count
        std::uint16_t written = 0;         // the count register, raw
        std::uint32_t reload = 65536;      // the count in use, 1-65536
        std::uint64_t counted_before = 0;  // clocks counted up to run_start_ns
        std::uint64_t run_start_ns = 0;
        bool switch_pending = false;  // modes 2 and 3: new count at the period end
        std::uint64_t switch_at_ns = 0;
        bool write_high_next = false;
        bool read_high_next = false;
        std::optional<std::uint16_t> latched_count;
        bool latched_high_next = false;
        std::optional<std::uint8_t> latched_status;
    };

    struct CounterView {
        std::uint16_t count = 0;  // as the counting element holds it (binary)
        bool out = true;
    };

    void catch_up(Counter& c, std::uint64_t now);
    std::uint64_t elapsed_clocks(const Counter& c, std::uint64_t now) const;
    CounterView view(const Counter& c, std::uint64_t now) const;
    void write_control(std::uint8_t value);
    void write_counter(Counter& c, std::uint8_t value);
    void count_written(Counter& c);
    std::uint8_t read_counter(Counter& c);
    std::uint8_t status_byte(const Counter& c, std::uint64_t now) const;
    void set_gate(Counter& c, bool gate, std::uint64_t now);
    void restart(Counter& c, std::uint64_t at_ns);
    std::uint32_t count_value(const Counter& c, std::uint16_t raw) const;
    void update_sound(std::uint64_t t_ns);
    void end_tone(std::uint64_t t_ns);

    const VirtualClock& clock_;
    MachineEvents& events_;
    std::array<Counter, 3> counters_{};
    std::uint8_t port_b_ = 0;  // last byte written to 0x61
    bool sounding_ = false;
    std::uint32_t sounding_hz_ = 0;
    std::uint64_t tone_start_ns_ = 0;
    std::vector<Tone> tones_;
};

}  // namespace kerfly::sim
