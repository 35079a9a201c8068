// The diagnostic latch at port 0x80 (a POST card's display): it keeps the last byte
// written and reads it back. Programs also read the port just to spend an I/O cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/machine/io_ports.h"

namespace kerfly::sim {

struct CheckpointWrite {
    std::uint64_t t_ns = 0;
    std::uint8_t code = 0;
};

class PostCodeLatch {
  public:
    static constexpr std::uint16_t PORT = 0x80;

    PostCodeLatch(const VirtualClock& clock, MachineEvents& events)
        : clock_(clock), events_(events) {}
    void install_ports(IoPorts& ports) {
        ports.install(
            PORT, PORT, "port 0x80 latch", [this](std::uint16_t) { return read(); },
            [this](std::uint16_t, std::uint8_t code) { write(code); });
    }

    std::uint8_t read() {
        ++reads_;
        return latch_;
    }
    void read_times(std::uint32_t count) { reads_ += count; }
    void write(std::uint8_t code) {
        latch_ = code;
        writes_.push_back({clock_.now(), code});
        events_.port80(clock_.now(), code);
    }

    const std::vector<CheckpointWrite>& writes() const { return writes_; }
    std::uint64_t reads() const { return reads_; }

  private:
    const VirtualClock& clock_;
    MachineEvents& events_;
    std::uint8_t latch_ = 0xFF;
    std::vector<CheckpointWrite> writes_;
    std::uint64_t reads_ = 0;
};

}  // namespace kerfly::sim
