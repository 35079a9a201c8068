// Fixed places in the program's own data segment. Board code and the linear-address
// operations reach these bytes through the machine's memory, so they live there rather
// than in host objects.
#pragma once

#include <cstdint>

namespace kerfly {

// Four 8-byte descriptors: null, 4 GB data, 64 KB data, 16-bit code.
constexpr std::uint16_t FLAT_DESCRIPTOR_TABLE_OFFSET = 0x0000;
constexpr std::uint16_t FLAT_DESCRIPTOR_TABLE_LIMIT = 0x001F;
// "mov al, 3 / iret": the critical-error handler that answers every error with fail.
constexpr std::uint16_t CRITICAL_ERROR_HANDLER_OFFSET = 0x0020;
// Scratch words for the small reads and writes of a single value.
constexpr std::uint16_t SCRATCH_OFFSET = 0x0030;
constexpr std::uint16_t SCRATCH_SIZE = 0x0010;

// Where DOS file reads and writes pass through, and the NUL-terminated name of a file
// being opened (DOS paths stay far below 128 bytes).
constexpr std::uint16_t DOS_TRANSFER_BUFFER_OFFSET = 0x0040;
constexpr std::uint16_t DOS_TRANSFER_BUFFER_SIZE = 0x0200;
constexpr std::uint16_t DOS_FILE_NAME_OFFSET = 0x0240;
constexpr std::uint16_t DOS_FILE_NAME_SIZE = 0x0080;

// The platform module, on a paragraph so that its offsets are offsets in its own segment.
constexpr std::uint16_t MODULE_BUFFER_OFFSET = 0x0400;
constexpr std::uint16_t MODULE_BUFFER_SIZE = 0x2000;
// The text the board's system check writes, and the /PF string handed to the board
// (255 characters, which only a response file can carry, and its NUL).
constexpr std::uint16_t CHECK_SYSTEM_BUFFER_OFFSET = 0x2400;
constexpr std::uint16_t CHECK_SYSTEM_BUFFER_SIZE = 176;
constexpr std::uint16_t PLATFORM_OPTIONS_OFFSET = 0x24B0;
constexpr std::uint16_t PLATFORM_OPTIONS_SIZE = 0x0100;

// File reads of the image pass through here on their way to extended memory: DOS can
// only fill memory below 1 MB.
constexpr std::uint16_t STAGING_AREA_OFFSET = 0x25B0;
constexpr std::uint16_t STAGING_AREA_SIZE = 0x2000;
// Signatures and other short patterns handed to the linear-address search.
constexpr std::uint16_t PATTERN_OFFSET = 0x45B0;
constexpr std::uint16_t PATTERN_SIZE = 0x0010;

// One byte holding 0x00: the source of every zeroing write.
constexpr std::uint16_t ZERO_BYTE_OFFSET = 0x45C0;

constexpr std::uint16_t FIRST_FREE_DATA_OFFSET = 0x45D0;

// The stack grows down from the top of the data segment; board code runs on it too.

}  // namespace kerfly
