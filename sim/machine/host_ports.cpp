#include <cerrno>
#include <cstring>
#include <string>

#include "sim/config/machine_config.h"
#include "sim/machine/hex.h"
#include "sim/machine/host_access.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KERFLY_HOST_HAS_PORTS 1
#endif

namespace kerfly::sim {

namespace {

class RealHostPorts final : public HostPorts {
  public:
    void open(std::uint16_t port) override {
#ifdef KERFLY_HOST_HAS_PORTS
        if (::ioperm(port, 1, 1) == 0) return;
        throw ConfigError{"[passthrough] ports: port " + hex(port, 4) + ": " +
                          std::strerror(errno)};
#else
        throw ConfigError{"[passthrough] ports: port " + hex(port, 4) +
                          ": this host has no I/O ports"};
#endif
    }
    std::uint8_t in8(std::uint16_t port) override {
#ifdef KERFLY_HOST_HAS_PORTS
        return ::inb(port);
#else
        (void)port;
        return 0xFF;
#endif
    }
    void out8(std::uint16_t port, std::uint8_t value) override {
#ifdef KERFLY_HOST_HAS_PORTS
        ::outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }
};

}  // namespace

std::unique_ptr<HostPorts> real_host_ports() {
    return std::make_unique<RealHostPorts>();
}

}  // namespace kerfly::sim
