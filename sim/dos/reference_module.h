// The reference board's platform module (boards/ref/platform.asm), assembled when the
// simulator is built and carried in it, so the built-in machine's drive C: holds its
// PLATFORM.BIN wherever the program runs.
#pragma once

#include <cstdint>
#include <span>

namespace kerfly::sim {

std::span<const std::uint8_t> reference_platform_module();

}  // namespace kerfly::sim
