// System control port A (0x92, the PS/2 "fast A20" port): bit 1 is an A20 gate ORed
// with the 8042's, bit 0 written 1 pulses the reset line and reads 0; the other bits
// read back as written.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class SystemControlPort {
  public:
    static constexpr std::uint16_t PORT = 0x92;

    // a20_changed hears the gate after every change; reset pulses the reset line.
    SystemControlPort(std::function<void()> a20_changed, std::function<void()> reset)
        : a20_changed_(std::move(a20_changed)), reset_(std::move(reset)) {}
    void install_ports(IoPorts& ports) {
        ports.install(
            PORT, PORT, "system control port A", [this](std::uint16_t) { return read(); },
            [this](std::uint16_t, std::uint8_t value) { write(value); });
    }

    std::uint8_t read() const { return value_; }
    void write(std::uint8_t value);
    bool a20() const { return (value_ & A20) != 0; }

  private:
    static constexpr std::uint8_t RESET = 0x01;
    static constexpr std::uint8_t A20 = 0x02;

    std::function<void()> a20_changed_;
    std::function<void()> reset_;
    std::uint8_t value_ = 0;  // A20 closed after POST
};

}  // namespace kerfly::sim
