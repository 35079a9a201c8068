// The DMI strings a new image carries: the running BIOS's merged with the command line's,
// then written into the image's string areas with the bytes that keep its 8-bit sums.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// Update mode '3', or the module's option: only the switches' values are written.
bool dmi_mode3(const Program& p);

// A phase before the backup: merges the running BIOS's strings into the table.
void collect_system_dmi(Program& p);
// A phase after acceptance: writes the table into the image, then mends and checks its
// sums. Nothing lands outside the image.
void apply_dmi_strings(Program& p);
// The text (without its NUL) into the area a string pointer designates, then the NUL and
// the byte that keeps the area's 8-bit sum; -38 when it does not fit. Whether a byte of
// the image changed.
bool write_dmi_string(Program& p, LinearAddress area, std::span<const std::uint8_t> text);

struct DmiEntry {
    std::uint16_t field = 0;  // pointer word inside "BCPDMI"
    std::uint8_t slot = 0;
    bool present = false;
};

constexpr std::size_t DMI_ENTRY_COUNT = 13;
using DmiEntryTable = std::array<DmiEntry, DMI_ENTRY_COUNT>;

// The rows a block of this version has: the first group always, the system and chassis
// groups from 2.1, the UUID with them from minor 11.
DmiEntryTable dmi_entry_table(std::uint8_t major, std::uint8_t minor);

}  // namespace kerfly
