#include "sim/machine/io_ports.h"

#include <algorithm>
#include <stdexcept>

#include "sim/machine/hex.h"

namespace kerfly::sim {

IoPorts::IoPorts(VirtualClock& clock, MachineEvents& events)
    : clock_(clock),
      events_(events),
      owners_(std::size_t{1} << 16, 0),
      timing_(std::size_t{1} << 16),
      passed_(std::size_t{1} << 16, false) {
    handlers_.push_back({"", [](std::uint16_t) -> std::uint8_t { return 0xFF; },
                         [](std::uint16_t, std::uint8_t) {}});
}

void IoPorts::install(std::uint16_t first, std::uint16_t last, std::string owner, Reader read,
                      Writer write) {
    for (std::uint32_t p = first; p <= last; ++p) {
        if (owners_[p] != 0 && !passed_[p]) {
            throw std::logic_error("port " + hex(p, 4) + " of " + owner + " belongs to " +
                                   handlers_[owners_[p]].owner);
        }
    }
    handlers_.push_back({std::move(owner), std::move(read), std::move(write)});
    const auto index = static_cast<std::uint16_t>(handlers_.size() - 1);
    for (std::uint32_t p = first; p <= last; ++p) {
        if (!passed_[p]) owners_[p] = index;
    }
}

void IoPorts::pass_through(std::uint16_t port, Reader read, Writer write) {
    install(port, port, "pass-through to the host", std::move(read), std::move(write));
    passed_[port] = true;
}

void IoPorts::time_ports(std::uint16_t first, std::uint16_t last, FastForward::Source source,
                         PortKind kind) {
    for (std::uint32_t p = first; p <= last; ++p) {
        if (!passed_[p]) timing_[p] = {.source = source, .kind = kind};
    }
}

const std::string* IoPorts::owner(std::uint16_t port) const {
    return owners_[port] == 0 ? nullptr : &handlers_[owners_[port]].owner;
}

void IoPorts::cycle() {
    clock_.advance(CYCLE_NS);
    if ((++cycles_ & 0xFFFF) == 0) [[unlikely]]
        events_.heartbeat(clock_.now());
}

std::uint8_t IoPorts::in8(std::uint16_t port) {
    if (fast_forward_) {
        const Timing& t = timing_[port];
        if (t.kind == PortKind::taking) {
            fast_forward_->wait_over();
        } else if (t.source != TIMELESS) {
            fast_forward_->before_read(t.source);
        }
    }
    cycle();
    const std::uint8_t value = handlers_[owners_[port]].read(port);
    if (log_ports_) port_log_.push_back({clock_.now(), port, value, false});
    return value;
}

// Reads of a timeless port tell fast-forward nothing, so only their handler calls, their
// time and the heartbeats among them remain; they are taken in runs up to the next
// heartbeat, and a run that reaches the time limit stops at the cycle reaching it.
void IoPorts::in8_times(std::uint16_t port, std::uint32_t count) {
    const Timing& t = timing_[port];
    if (log_ports_ || !fast_forward_ || t.source != TIMELESS) {
        for (std::uint32_t i = 0; i < count; ++i) (void)in8(port);
        return;
    }
    const Handler& handler = handlers_[owners_[port]];
    while (count > 0) {
        const std::uint64_t to_heartbeat = 0x10000 - (cycles_ & 0xFFFF);
        const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, to_heartbeat));
        const std::uint64_t room = clock_.limit() - clock_.now();
        const std::uint64_t reaching =
            (room + CYCLE_NS - 1) / CYCLE_NS;  // the cycle that reaches it
        if (reaching <= run) {
            cycles_ += reaching - 1;
            clock_.advance(reaching * CYCLE_NS);
        }
        clock_.advance(std::uint64_t{run} * CYCLE_NS);
        cycles_ += run;
        if (handler.repeat) {
            handler.repeat(run);
        } else {
            for (std::uint32_t i = 0; i < run; ++i) (void)handler.read(port);
        }
        if ((cycles_ & 0xFFFF) == 0) events_.heartbeat(clock_.now());
        count -= run;
    }
}

void IoPorts::out8(std::uint16_t port, std::uint8_t value) {
    Timing& t = timing_[port];
    if (fast_forward_ && !(t.kind == PortKind::select && t.written && t.last == value)) {
        fast_forward_->wait_over();
    }
    t.written = true;
    t.last = value;
    cycle();
    if (log_ports_) port_log_.push_back({clock_.now(), port, value, true});
    handlers_[owners_[port]].write(port, value);
}

std::uint8_t IoPorts::firmware_in8(std::uint16_t port) {
    return handlers_[owners_[port]].read(port);
}

void IoPorts::firmware_out8(std::uint16_t port, std::uint8_t value) {
    // A service that selects leaves the select port holding its value.
    timing_[port].written = true;
    timing_[port].last = value;
    handlers_[owners_[port]].write(port, value);
}

}  // namespace kerfly::sim
