// A flash part at the top of the 4 GB space, driven through raw bus cycles from a
// program in flat mode, as the BIOS part is reached.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "machine/memory.h"
#include "sim/flash/flash_part.h"
#include "support/test_machine.h"

namespace kerfly::sim::flash::testing {

constexpr std::uint32_t FLASH_CYCLE_NS = 120;
constexpr std::uint32_t DIRECT_CYCLE_NS = 250;

// Byte cycles at offsets from the part's base; waits move the virtual clock.
class PartBus {
public:
    PartBus(Hardware& hw, Machine& machine, std::uint32_t base)
        : hw_(hw), machine_(machine), base_(base) {}
    void write(std::uint32_t offset, std::uint8_t value) { hw_.write8(base_ + offset, value); }
    std::uint8_t read(std::uint32_t offset) { return hw_.read8(base_ + offset); }
    std::uint16_t read_word(std::uint32_t offset) { return hw_.read16(base_ + offset); }
    void wait(std::uint64_t ns) { machine_.clock().advance(ns); }
    std::uint64_t now() const { return machine_.now(); }

private:
    Hardware& hw_;
    Machine& machine_;
    std::uint32_t base_;
};

// The part powers up with VPP on; a test turns it off where it matters.
template <typename Part, typename Bus>
struct TopOfMemoryRig {
    template <typename... Options>
    explicit TopOfMemoryRig(PartSpec params, Options&&... options)
        : part(std::move(params), t.machine.clock(), std::forward<Options>(options)...) {
        part.set_vpp(true);
    }

    void run(const std::function<void(Bus&)>& body) {
        const std::uint32_t size = part.params().size_bytes;
        const auto base = static_cast<std::uint32_t>(0x1'0000'0000ull - size);
        t.machine.bus().map_device(base, size, &part, FLASH_CYCLE_NS);
        const RunEnd end = t.run([&](Program& p) {
            enter_flat_mode(p);
            Bus bus(p.hw, t.machine, base);
            body(bus);
        });
        EXPECT_EQ(end.how, RunEnd::How::returned) << end.message;
    }

    kerfly::testing::TestMachine t;
    Part part;
};

// The same part reached by the test itself, the machine switched to flat mode up front:
// for state machines that are checked cycle by cycle.
template <typename Part>
struct DirectRig {
    explicit DirectRig(PartSpec params, Faults faults = {})
        : part(std::move(params), t.machine.clock(), std::move(faults)),
          base(0u - part.params().size_bytes) {
        t.machine.bus().map_device(base, part.params().size_bytes, &part, DIRECT_CYCLE_NS);
        enter_flat_mode(t.program);
    }

    std::uint8_t read(std::uint32_t offset) { return t.machine.read8(base + offset); }
    void write(std::uint32_t offset, std::uint8_t value) { t.machine.write8(base + offset, value); }
    void cycles(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> list) {
        for (const auto& [offset, value] : list) write(offset, value);
    }
    std::uint64_t now() const { return t.machine.now(); }
    void wait_ns(std::uint64_t ns) { t.machine.clock().advance(ns); }

    kerfly::testing::TestMachine t;
    Part part;
    std::uint32_t base;
};

inline Faults with(const std::function<void(Faults&)>& set) {
    Faults faults;
    set(faults);
    return faults;
}

}  // namespace kerfly::sim::flash::testing
