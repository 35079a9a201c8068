// The MF2 keyboard behind the 8042, with the person typing on it.
//
// It sends set 1 codes (the controller translates). It answers the usual commands
// (0xED, 0xEE, 0xF0, 0xF2-0xF6, 0xFE, 0xFF) about 1 ms after the byte, reset adds 0xAA
// after a 300 ms self test; unknown bytes get 0xFE. A byte that arrives drops whatever
// the keyboard had not sent yet. Each byte it sends waits until the controller's input
// line is free and takes 1 ms to arrive after it is.
//
// Keys come on demand: when asked and nothing is on its way, the person presses the
// next key (Typist); its make code arrives after the person's reaction time and its
// break code 100 ms after the make.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>

#include "sim/board/keys.h"
#include "sim/machine/clock.h"

namespace kerfly::sim {

class Keyboard {
  public:
    static constexpr std::uint64_t BYTE_NS = 1 * NS_PER_MS;  // 11 bits at 10-16.7 kHz

    Keyboard(const VirtualClock& clock, Typist& typist) : clock_(clock), typist_(typist) {}

    // A byte from the controller; translate: the controller translates to set 1, which
    // changes what the identify and scan-set replies look like to the program.
    void receive(std::uint8_t value, bool translate);
    // The person presses the next key if the keyboard is scanning with nothing to send.
    void ask_for_key();
    // Whether the next byte has arrived by now on a line that was last freed at
    // line_free_ns, and taking it.
    bool byte_ready(std::uint64_t line_free_ns) const;
    // When the next byte is ready, given when the line is free; NEVER when none is queued.
    std::uint64_t next_byte_ns(std::uint64_t line_free_ns) const;
    std::uint8_t take_byte();

  private:
    enum class Expect : std::uint8_t { command, leds, typematic, scan_set };
    struct Pending {
        std::uint8_t byte = 0;
        std::uint64_t due_ns = 0;
    };

    void send(std::initializer_list<std::uint8_t> bytes, std::uint64_t delay_ns);

    const VirtualClock& clock_;
    Typist& typist_;
    std::deque<Pending> bytes_;
    Expect expect_ = Expect::command;
    bool scanning_ = true;
    std::uint8_t last_sent_ = 0xAA;
};

}  // namespace kerfly::sim
