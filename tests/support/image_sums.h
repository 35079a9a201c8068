// Whether an image's own sums hold, judged by the program's own check on a fresh
// machine: what /CS would find if the image were loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_checksum.h"
#include "machine/memory.h"
#include "support/test_machine.h"

namespace kerfly::testing {

inline bool image_sums_hold_for(const std::vector<std::uint8_t>& image) {
    constexpr LinearAddress BUFFER = 0x200000;
    TestMachine t;
    bool held = false;
    t.run([&](Program& p) {
        enter_flat_mode(p);
        const auto size = static_cast<std::uint32_t>(image.size());
        p.image.rom_image = {BUFFER, size, size};
        p.hw.write_block(BUFFER, image);
        held = image_sums_hold(p);
    });
    return held;
}

}  // namespace kerfly::testing
