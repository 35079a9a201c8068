// The DMI strings a run may write into the image: filled from the command line, merged
// with the running BIOS's and written out before flashing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kerfly {

constexpr std::size_t DMI_SLOT_COUNT = 13;
constexpr std::size_t DMI_SLOT_SIZE = 258;
// The longest value a buffer holds with its NUL.
constexpr std::size_t DMI_VALUE_MAX = DMI_SLOT_SIZE - 1;
// An empty value fills this many bytes of the string area.
constexpr std::size_t DMI_FILL_LENGTH = 256;
constexpr std::size_t DMI_UUID_SLOT = 12;
constexpr std::size_t DMI_UUID_SIZE = 16;
constexpr std::size_t DMI_UUID_DIGITS_MAX = 2 * DMI_UUID_SIZE;
constexpr std::size_t DMI_OEM_COUNT = 30;
// 258 bytes rounded up to whole paragraphs of DOS memory.
constexpr std::uint16_t DMI_OEM_PARAGRAPHS = (DMI_SLOT_SIZE + 15) / 16;
// An empty switch value: the string area is filled with these, then a NUL.
constexpr std::uint8_t DMI_FILL_BYTE = 0xFF;

using DmiSlot = std::array<std::uint8_t, DMI_SLOT_SIZE>;

struct DmiState {
    std::array<DmiSlot, DMI_SLOT_COUNT> slots{};
    // Segment of each OEM string's DOS block; 0 while absent.
    std::array<std::uint16_t, DMI_OEM_COUNT> oem_segments{};
    std::array<std::uint8_t, DMI_UUID_SIZE> uuid{};
    bool uuid_given = false;
    bool group_strings_given = false;
    bool uuid_parse_pending = true;
    // Slot 12 holds a UUID this run supplied (the switch's or the running BIOS's); until
    // then the image keeps its own.
    bool uuid_filled = false;
};

}  // namespace kerfly
