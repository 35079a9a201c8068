// What of the host's own hardware a machine may reach. Only the executable's explicit
// option hands one over; without it a machine refuses a description that passes
// anything through, so no test and no ordinary run can touch real hardware by mistake.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/machine/host_pacer.h"

namespace kerfly::sim {

// The host's I/O ports, one by one.
class HostPorts {
  public:
    virtual ~HostPorts() = default;
    // Makes the port reachable (ioperm); throws ConfigError when the host refuses.
    virtual void open(std::uint16_t port) = 0;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
};

// The real ports of this computer, through ioperm and in/out instructions.
std::unique_ptr<HostPorts> real_host_ports();

struct HostAccess {
    HostPorts& ports;
    // The clock virtual time is held behind (tests give one of their own).
    HostPacer::HostClock clock = HostPacer::monotonic();
};

}  // namespace kerfly::sim
