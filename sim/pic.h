// The two 8259A interrupt controllers, as far as a polled program sees them: command
// ports 0x20/0xA0 and the mask registers at 0x21/0xA1.
#pragma once

#include <cstdint>

namespace kerfly::sim {

class Pic {
public:
    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    std::uint8_t master_mask() const;
    std::uint8_t slave_mask() const;
};

}  // namespace kerfly::sim
