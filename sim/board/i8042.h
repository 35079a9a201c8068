// 8042 keyboard controller (ports 0x60, 0x64) with the keyboard behind it. It gates A20
// and pulses the reset line through its output port.
//
// The controller is the AT type (no auxiliary port). Status bits: OBF, IBF, system flag
// (command byte bit 2, set by POST), command/data of the last write, keyboard not
// inhibited (the key lock is open); timeouts and parity read 0. Every write keeps IBF
// at 1 for 20 us of virtual time, the time the controller's firmware takes to pick the
// byte up; the command then takes effect at once (so a program that does not wait for
// IBF still sees A20 switched), and a reply reaches the output buffer when IBF drops.
//
// Commands: 0x20-0x3F read controller RAM (0x20 the command byte, 0x45 after POST),
// 0x60-0x7F write it, 0xAA self test (0x55), 0xAB interface test (0x00), 0xAD/0xAE
// disable/enable the keyboard (command byte bit 4), 0xC0 read the input port, 0xD0
// read and 0xD1 write the output port (bit 0 reset, active low; bit 1 A20), 0xF0-0xFF
// pulse output-port bits 0-3 low for about 6 us where the command's bit is 0 (only the
// reset line has a lasting effect). Everything else an AT controller does not have
// (auxiliary-port and PS/2 commands 0xA7-0xA9, 0xC1-0xC2, 0xD2-0xD4, password commands
// 0xA4-0xA6, the vendor commands) or that reports test pins (0xAC, 0xE0) is ignored.
//
// The output buffer holds one byte. Port 0x60 always reads the byte last put there
// (reading clears OBF only); before any key it holds 0xAA, the keyboard's self-test
// byte the BIOS read during POST. A controller reply overwrites an unread byte.
//
// The keyboard (sim/board/keyboard.h) sits on the controller's keyboard port: bytes
// written to port 0x60 go to it, and what it sends arrives in the output buffer once the
// buffer is free and the keyboard interface is enabled. When the program reads port 0x60
// with the output buffer empty and nothing pending, the keyboard is asked for a key.
// Polling port 0x64 alone never presses a key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/board/keyboard.h"
#include "sim/machine/clock.h"
#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class KeyboardController {
  public:
    static constexpr std::uint16_t DATA_PORT = 0x60;
    static constexpr std::uint16_t STATUS_PORT = 0x64;  // command port when written

    // What the board wires to the controller.
    struct Lines {
        std::function<void()> a20_changed;  // output port bit 1 changed
        std::function<void()> reset;        // output port bit 0 pulsed low
        bool monochrome_strap = false;      // input port bit 6: the display switch
    };

    KeyboardController(const VirtualClock& clock, Keyboard& keyboard, Lines lines);
    void install_ports(IoPorts& ports);
    // The next virtual time at which the status or data port could read differently
    // without a cycle to the controller (a reply or key byte arriving, the input buffer
    // emptying); ~0 when none.
    std::uint64_t next_change_ns() const;

    std::uint8_t read_data();    // port 0x60
    std::uint8_t read_status();  // port 0x64
    void write_data(std::uint8_t value);
    void write_command(std::uint8_t value);

    // Output port bit 1.
    bool a20() const;
    std::uint8_t output_port() const;
    std::uint8_t command_byte() const;

  private:
    // What the next byte written to port 0x60 is for.
    enum class Expect : std::uint8_t { keyboard, ram_byte, output_port };

    struct Pending {
        std::uint8_t byte = 0;
        std::uint64_t due_ns = 0;
    };

    void catch_up();
    void put_output(std::uint8_t value);
    void controller_command(std::uint8_t command);
    void reply(std::uint8_t value);
    void write_output_port(std::uint8_t value);
    bool keyboard_enabled() const;

    const VirtualClock& clock_;
    Keyboard& keyboard_;
    Lines lines_;
    std::array<std::uint8_t, 32> ram_{};  // byte 0 is the command byte
    std::uint8_t output_port_ = 0xDD;
    std::uint8_t output_buffer_ = 0xAA;
    bool output_full_ = false;
    bool last_write_command_ = false;
    std::uint64_t input_busy_until_ns_ = 0;
    std::uint64_t output_freed_ns_ = 0;
    Expect expect_ = Expect::keyboard;
    std::uint8_t ram_index_ = 0;
    std::optional<Pending> controller_reply_;
};

}  // namespace kerfly::sim
