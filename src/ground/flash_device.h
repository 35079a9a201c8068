// The supported-device record and the table the flash engine identifies parts by.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kerfly {

// One known flash part. Its 35-byte little-endian form is also the device rows a
// platform module carries, so the byte offsets are a file format.
struct FlashDevice {
    std::uint8_t maker_id = 0;  // 0 marks an empty slot and ends every walk
    std::uint8_t part_id = 0;
    std::uint16_t algorithm = 0;  // row of algorithm_table
    std::uint16_t size_kb = 0;
    // Padded with spaces; a 20-character name has its NUL in reserved[0].
    std::array<char, 20> name{};
    std::array<std::uint8_t, 8> reserved{};
    std::uint8_t support = 0;  // 0 alpha, 1 beta, 2 production
};

constexpr std::size_t FLASH_DEVICE_BYTES = 35;
// Rows of the flash engine's algorithm table a device row may name.
constexpr std::size_t ALGORITHM_COUNT = 25;

FlashDevice decode_flash_device(std::span<const std::uint8_t, FLASH_DEVICE_BYTES> bytes);
std::array<std::uint8_t, FLASH_DEVICE_BYTES> encode_flash_device(const FlashDevice& device);

// The name up to its NUL, at most 20 characters.
std::string_view device_row_name(const FlashDevice& device);

constexpr std::size_t DEVICE_TABLE_SLOTS = 136;
// Slot 135 stays empty so a walk always ends.
constexpr std::size_t DEVICE_SLOTS_USABLE = 135;
constexpr std::size_t BUILTIN_DEVICE_COUNT = 130;

using DeviceTable = std::array<FlashDevice, DEVICE_TABLE_SLOTS>;

// The built-in rows in slots 0..129; the free slots hold zero IDs and names of spaces.
const DeviceTable& builtin_device_table();

}  // namespace kerfly
