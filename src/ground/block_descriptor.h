// One entry of a block plan; its 16-byte little-endian form is also a platform
// module's block table.
#pragma once

#include <cstdint>
#include <span>

#include "ground/hardware.h"

namespace kerfly {

struct BlockDescriptor {
    std::uint32_t size = 0;
    std::uint32_t image_offset = 0;
    std::uint32_t flash_address = 0;  // before the address-line swap
    std::uint8_t maker_id = 0;        // 0 with part_id 0: any part
    std::uint8_t part_id = 0;
    std::uint16_t attributes = 0;
};

constexpr std::uint32_t BLOCK_DESCRIPTOR_BYTES = 16;

// Attribute bits: the steps an entry asks for.
constexpr std::uint16_t BLOCK_ZERO = 0x0001;
constexpr std::uint16_t BLOCK_ERASE = 0x0002;
constexpr std::uint16_t BLOCK_SAVE = 0x0010;
constexpr std::uint16_t BLOCK_PROGRAM = 0x0020;
constexpr std::uint16_t BLOCK_RESTORE = 0x0040;

// A plan ends at its first entry with no size, offsets or attributes. Every walk that
// checks a table uses it, so an entry for the image's first block (offset 0) never
// hides the entries after it.
constexpr bool is_plan_end(const BlockDescriptor& e) {
    return e.size == 0 && e.image_offset == 0 && e.flash_address == 0 && e.attributes == 0;
}

BlockDescriptor decode_block_descriptor(
    std::span<const std::uint8_t, BLOCK_DESCRIPTOR_BYTES> bytes);

}  // namespace kerfly
