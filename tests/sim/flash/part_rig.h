// A flash part on its own pins: each byte cycle goes straight to the part's bus_read or
// bus_write after one bus cycle of virtual time, as the machine's bus would take it. No
// machine and none of the utility's code sits between a test and the part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "sim/flash/flash_part.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/clock.h"

namespace kerfly::sim::flash::testing {

constexpr std::uint32_t CYCLE_NS = 250;

// Byte cycles at offsets into the part; waits move the virtual clock.
class PartBus {
  public:
    PartBus(BusDevice& part, VirtualClock& clock) : part_(part), clock_(clock) {}

    void write(std::uint32_t offset, std::uint8_t value) {
        clock_.advance(CYCLE_NS);
        part_.bus_write(offset, value);
    }
    std::uint8_t read(std::uint32_t offset) {
        clock_.advance(CYCLE_NS);
        return part_.bus_read(offset);
    }
    std::uint16_t read_word(std::uint32_t offset) {
        const std::uint8_t low = read(offset);
        return static_cast<std::uint16_t>(low | read(offset + 1) << 8);
    }
    // One 16-bit cycle, as a 16-bit socket passes it on.
    void write16(std::uint32_t offset, std::uint16_t value) {
        clock_.advance(CYCLE_NS);
        part_.bus_write16(offset, value);
    }
    std::uint16_t read16(std::uint32_t offset) {
        clock_.advance(CYCLE_NS);
        return part_.bus_read16(offset);
    }
    void cycles(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> list) {
        for (const auto& [offset, value] : list) write(offset, value);
    }
    void wait(std::uint64_t ns) { clock_.advance(ns); }
    std::uint64_t now() const { return clock_.now(); }

    // Reads until two in a row agree on DQ6 or limit_ns has passed; returns whether the
    // toggling stopped.
    bool poll_toggle(std::uint32_t offset, std::uint64_t step_ns, std::uint64_t limit_ns) {
        constexpr std::uint8_t TOGGLE_BIT = 0x40;
        const std::uint64_t deadline = now() + limit_ns;
        while (now() < deadline) {
            if (((read(offset) ^ read(offset)) & TOGGLE_BIT) == 0) return true;
            wait(step_ns);
        }
        return false;
    }

  private:
    BusDevice& part_;
    VirtualClock& clock_;
};

// The part powers up with VPP on; a test turns it off where it matters. Bus may add a
// family's own command helpers to PartBus.
template <typename Part, typename Bus = PartBus>
struct PartRig {
    template <typename... Options>
    explicit PartRig(PartSpec params, Options&&... options)
        : part(std::move(params), clock, std::forward<Options>(options)...), bus(part, clock) {
        part.set_vpp(true);
    }

    void write(std::uint32_t offset, std::uint8_t value) { bus.write(offset, value); }
    std::uint8_t read(std::uint32_t offset) { return bus.read(offset); }
    void cycles(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> list) {
        bus.cycles(list);
    }
    void wait(std::uint64_t ns) { bus.wait(ns); }
    std::uint64_t now() const { return clock.now(); }
    // The test's cycles, on the rig's bus.
    void run(const std::function<void(Bus&)>& body) { body(bus); }

    VirtualClock clock{~std::uint64_t{0}};
    Part part;
    Bus bus;
};

inline Faults with(const std::function<void(Faults&)>& set) {
    Faults faults;
    set(faults);
    return faults;
}

}  // namespace kerfly::sim::flash::testing
