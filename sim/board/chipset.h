// The board's flash control: one register in the chipset that board code sets to open
// writes to the flash part, switch 12 V to its VPP pin and unlock its boot blocks, and
// the reset control register at 0xCF9 (as on Intel's PCI chipsets).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class Chipset {
  public:
    static constexpr std::uint8_t FLASH_WRITE_ENABLE = 0x01;
    static constexpr std::uint8_t FLASH_VPP_12V = 0x02;
    static constexpr std::uint8_t FLASH_BOOT_BLOCK_UNLOCK = 0x04;
    static constexpr std::uint16_t RESET_CONTROL_PORT = 0x0CF9;
    static constexpr std::uint8_t RESET_CPU = 0x04;  // writing a 1 starts the reset

    // reset pulses the machine's reset line.
    explicit Chipset(std::function<void()> reset) : reset_(std::move(reset)) {}
    // The reset control register and the flash control register at the board's port
    // (std::logic_error when another device has that port).
    void install_ports(IoPorts& ports, std::uint16_t flash_control_port);

    std::uint8_t flash_control() const { return flash_control_; }
    // Only the three defined bits hold; the rest read 0. Watchers hear every change.
    void write_flash_control(std::uint8_t value);
    void watch_flash_control(std::function<void(std::uint8_t)> watcher) {
        watchers_.push_back(std::move(watcher));
    }

    std::uint8_t read_reset_control() const { return reset_control_; }
    void write_reset_control(std::uint8_t value);

  private:
    std::function<void()> reset_;
    std::uint8_t flash_control_ = 0;  // all closed at power-on
    std::uint8_t reset_control_ = 0;
    std::vector<std::function<void(std::uint8_t)>> watchers_;
};

}  // namespace kerfly::sim
