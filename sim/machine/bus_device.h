// A device decoded on the memory bus (flash parts, memory-mapped registers): it sees
// offsets into its own window and nothing of the machine around it.
#pragma once

#include <cstdint>

namespace kerfly::sim {

class BusDevice {
  public:
    virtual ~BusDevice() = default;
    virtual std::uint8_t bus_read(std::uint32_t offset) = 0;
    virtual void bus_write(std::uint32_t offset, std::uint8_t value) = 0;
    // A 16-bit cycle at an even offset with both bytes inside the device. A device on an
    // 8-bit data bus sees its two byte cycles, low byte first.
    virtual std::uint16_t bus_read16(std::uint32_t offset) {
        const std::uint8_t low = bus_read(offset);
        return static_cast<std::uint16_t>(low | bus_read(offset + 1) << 8);
    }
    virtual void bus_write16(std::uint32_t offset, std::uint16_t value) {
        bus_write(offset, static_cast<std::uint8_t>(value));
        bus_write(offset + 1, static_cast<std::uint8_t>(value >> 8));
    }
};

}  // namespace kerfly::sim
