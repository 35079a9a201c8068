// The I/O port space: every device installs the ports it decodes, and each cycle goes
// to whoever owns the port (an unowned port reads 0xFF, as the floating ISA bus does).
// Program cycles take an ISA I/O cycle of virtual time; firmware's own accesses are
// part of its service call's time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/machine/fast_forward.h"

namespace kerfly::sim {

// One recorded port access, kept only while port logging is on.
struct PortAccess {
    std::uint64_t t_ns = 0;
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    bool write = false;
};

class IoPorts {
  public:
    // 2,666,672 reads of port 0x80 make a one-second delay loop.
    static constexpr std::uint32_t CYCLE_NS = 375;

    using Reader = std::function<std::uint8_t(std::uint16_t port)>;
    using Writer = std::function<void(std::uint16_t port, std::uint8_t value)>;

    IoPorts(VirtualClock& clock, MachineEvents& events);
    IoPorts(const IoPorts&) = delete;
    IoPorts& operator=(const IoPorts&) = delete;

    // Gives ports [first, last] to a device. Throws std::logic_error when one of them
    // already has an owner; a port passed through to the host stays the host's, and the
    // device gets the others.
    void install(std::uint16_t first, std::uint16_t last, std::string owner, Reader read,
                 Writer write);
    // The port reaches the host's own (read and write do), first thing at power-on; no
    // timing is known for it, so a wait that reads it is never shortened.
    void pass_through(std::uint16_t port, Reader read, Writer write);
    bool passed_through(std::uint16_t port) const { return passed_[port]; }
    // The ports' timing for fast-forward, once installed: their reads are of source (or,
    // with TIMELESS, answer the same whenever they come). A select port takes a write of
    // the value it holds as nothing new; a read of a taking port changes the device, as
    // a write does. Ports without it keep every wait as it is.
    static constexpr FastForward::Source TIMELESS = FastForward::UNKNOWN - 1;
    enum class PortKind : std::uint8_t { plain, select, taking };
    void time_ports(std::uint16_t first, std::uint16_t last, FastForward::Source source,
                    PortKind kind = PortKind::plain);
    void attach(FastForward* fast_forward) { fast_forward_ = fast_forward; }
    // For a timeless port: what count reads in a row do to its device, in one call.
    using RepeatReader = std::function<void(std::uint32_t count)>;
    void repeat_reads(std::uint16_t port, RepeatReader reads) {
        if (!passed_[port]) handlers_[owners_[port]].repeat = std::move(reads);
    }
    // The device that decodes a port, or nullptr.
    const std::string* owner(std::uint16_t port) const;

    // The program's cycles.
    std::uint8_t in8(std::uint16_t port);
    // count program reads of the port, values dropped: as count in8 calls.
    void in8_times(std::uint16_t port, std::uint32_t count);
    void out8(std::uint16_t port, std::uint8_t value);
    // Firmware's: no time of their own, not logged.
    std::uint8_t firmware_in8(std::uint16_t port);
    void firmware_out8(std::uint16_t port, std::uint8_t value);

    // The program's port cycles so far.
    std::uint64_t cycles() const { return cycles_; }
    void log_ports(bool on) { log_ports_ = on; }
    const std::vector<PortAccess>& port_log() const { return port_log_; }

  private:
    struct Handler {
        std::string owner;
        Reader read;
        Writer write;
        RepeatReader repeat = {};
    };
    struct Timing {
        FastForward::Source source = FastForward::UNKNOWN;
        PortKind kind = PortKind::plain;
        bool written = false;
        std::uint8_t last = 0;
    };
    void cycle();

    VirtualClock& clock_;
    MachineEvents& events_;
    std::vector<Handler> handlers_;      // index 0: nobody
    std::vector<std::uint16_t> owners_;  // port -> handler index
    std::vector<Timing> timing_;         // by port
    std::vector<bool> passed_;           // by port: passed through to the host
    FastForward* fast_forward_ = nullptr;
    std::uint64_t cycles_ = 0;
    bool log_ports_ = false;
    std::vector<PortAccess> port_log_;
};

}  // namespace kerfly::sim
