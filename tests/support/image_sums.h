// Whether an image's own sums hold, judged by the program's own check on a fresh
// machine: what /CS would find if the image were loaded. Needs only the core and the
// simulator, so the benchmarks take it too.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_checksum.h"
#include "machine/memory.h"
#include "sim/machine/machine.h"
#include "sim/machine/runner.h"

namespace kerfly::testing {

inline bool image_sums_hold_for(const std::vector<std::uint8_t>& image) {
    constexpr LinearAddress BUFFER = 0x200000;
    sim::Machine machine{sim::MachineConfig{}};
    Program program(machine);
    bool held = false;
    sim::run_program(machine, program, [&](Program& p) {
        enter_flat_mode(p);
        const auto size = static_cast<std::uint32_t>(image.size());
        p.image.rom_image = {BUFFER, size, size};
        p.hw.write_block(BUFFER, image);
        held = image_sums_hold(p);
    });
    return held;
}

}  // namespace kerfly::testing
