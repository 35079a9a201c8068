// The board modules the build assembles from boards/<board>/platform.asm, carried in
// the simulator so that a machine's drive C: can hold one wherever the program runs
// ([dos] files = { "PLATFORM.BIN" = "builtin:<board>" }).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kerfly::sim {

struct BuiltInModule {
    std::string_view board;  // its folder under boards/: "ref"
    std::span<const std::uint8_t> bytes;
};

// Generated at build time, in the order of the boards' names.
std::span<const BuiltInModule> built_in_modules();

// The module of that board; empty when the build made none.
std::span<const std::uint8_t> built_in_module(std::string_view board);

}  // namespace kerfly::sim
