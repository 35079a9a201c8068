#include "ground/block_descriptor.h"

namespace kerfly {

BlockDescriptor decode_block_descriptor(std::span<const std::uint8_t, BLOCK_DESCRIPTOR_BYTES> b) {
    const auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16) |
               static_cast<std::uint32_t>(b[i + 3]) << 24;
    };
    return {.size = u32(0),
            .image_offset = u32(4),
            .flash_address = u32(8),
            .maker_id = b[12],
            .part_id = b[13],
            .attributes = static_cast<std::uint16_t>(b[14] | b[15] << 8)};
}

}  // namespace kerfly
