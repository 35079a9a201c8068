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
};

}  // namespace kerfly::sim
