// A bus analyser between the program and the machine: every cycle passes through
// unchanged, and the memory cycles at or above a watched address are written down in
// order, as a logic analyser on the flash socket would show them. The block forms pass
// unrecorded: they are for RAM, and the flash routines never use them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ground/hardware.h"
#include "support/forwarding_hardware.h"

namespace kerfly::testing {

struct BusCycle {
    bool write = false;
    bool word = false;
    LinearAddress address = 0;
    std::uint16_t value = 0;
    friend bool operator==(const BusCycle&, const BusCycle&) = default;
};

class BusLog : public ForwardingHardware {
  public:
    BusLog(Hardware& inner, LinearAddress watched_from)
        : ForwardingHardware(inner), from_(watched_from) {}

    bool recording = false;
    std::vector<BusCycle> cycles;

    // The write cycles only, as (offset from base, value) pairs.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> writes(LinearAddress base) const {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
        for (const BusCycle& c : cycles) {
            if (c.write) out.emplace_back(c.address - base, c.value);
        }
        return out;
    }

    std::uint8_t read8(LinearAddress a) override {
        const std::uint8_t v = inner_.read8(a);
        note(false, false, a, v);
        return v;
    }
    void write8(LinearAddress a, std::uint8_t v) override {
        note(true, false, a, v);
        inner_.write8(a, v);
    }
    std::uint16_t read16(LinearAddress a) override {
        const std::uint16_t v = inner_.read16(a);
        note(false, true, a, v);
        return v;
    }
    void write16(LinearAddress a, std::uint16_t v) override {
        note(true, true, a, v);
        inner_.write16(a, v);
    }

  private:
    void note(bool write, bool word, LinearAddress a, std::uint16_t v) {
        if (recording && a >= from_) cycles.push_back({write, word, a, v});
    }

    LinearAddress from_;
};

}  // namespace kerfly::testing
