// 8042 keyboard controller (ports 0x60, 0x64) with the keyboard behind it, and system
// control port A (0x92). Both can gate A20 and pulse the reset line.
#pragma once

#include <cstdint>

namespace kerfly::sim {

class Machine;

class KeyboardController {
public:
    explicit KeyboardController(Machine& machine);

    std::uint8_t read_data();    // port 0x60
    std::uint8_t read_status();  // port 0x64
    void write_data(std::uint8_t value);
    void write_command(std::uint8_t value);

    // Output port bit 1.
    bool a20() const;
    std::uint8_t output_port() const;
};

class SystemControlPort {
public:
    explicit SystemControlPort(Machine& machine);

    std::uint8_t read();
    void write(std::uint8_t value);
    bool a20() const;
};

}  // namespace kerfly::sim
