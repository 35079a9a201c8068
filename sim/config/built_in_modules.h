// The files the build makes from boards/<board>/: its module (platform.asm, as
// PLATFORM.BIN) and its BIOS images (each <name>.args, kerfly_image's options, as
// <NAME>.ROM: IMAGE.ROM the new image, CURRENT.ROM the one its part holds). The simulator
// carries them so that a machine's drive C: and flash parts can hold them wherever the
// program runs ([dos] files = { "PLATFORM.BIN" = "builtin:<board>", "REF.ROM" =
// "builtin:<board>/IMAGE.ROM" }, [[flash]] initial_contents = "builtin:<board>/CURRENT.ROM").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kerfly::sim {

struct BuiltInFile {
    std::string_view board;  // its folder under boards/: "ref"
    std::string_view name;   // "PLATFORM.BIN", "IMAGE.ROM", "CURRENT.ROM"
    std::span<const std::uint8_t> bytes;
};

constexpr std::string_view BUILT_IN_MODULE_NAME = "PLATFORM.BIN";

// Generated at build time, in the order of the boards' names.
std::span<const BuiltInFile> built_in_files();

// "ref" names the board's module, "ref/IMAGE.ROM" another of its files; empty when the
// build made none.
std::span<const std::uint8_t> built_in_file(std::string_view reference);
std::span<const std::uint8_t> built_in_module(std::string_view board);

}  // namespace kerfly::sim
