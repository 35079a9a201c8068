#include "ground/platform_module.h"

#include <array>

#include "ground/program.h"

namespace kerfly {

std::uint8_t module_u8(Program& p, std::uint32_t offset) {
    if (offset >= MODULE_SIZE) return 0;
    return p.hw.read8(p.platform.module_buffer + offset);
}

std::uint16_t module_u16(Program& p, std::uint32_t offset) {
    return static_cast<std::uint16_t>(module_u8(p, offset) | module_u8(p, offset + 1) << 8);
}

std::uint32_t module_u32(Program& p, std::uint32_t offset) {
    return module_u16(p, offset) | static_cast<std::uint32_t>(module_u16(p, offset + 2)) << 16;
}

namespace {

// Up to the first zero byte, never more than `limit` characters.
std::string module_text(Program& p, std::uint32_t offset, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::uint8_t c = module_u8(p, offset + static_cast<std::uint32_t>(i));
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace

PlatformModule read_platform_module(Program& p) {
    using namespace module_field;
    PlatformModule m;
    for (std::uint32_t i = 0; i < 4; ++i)
        m.version.push_back(static_cast<char>(module_u8(p, VERSION + i)));
    m.default_image_name = module_text(p, DEFAULT_IMAGE_NAME, DEFAULT_IMAGE_NAME_LENGTH);
    m.rom_size = module_u32(p, ROM_SIZE);
    m.rom_address = module_u32(p, ROM_ADDRESS);
    m.default_maker_id = module_u8(p, DEFAULT_MAKER_ID);
    m.default_part_id = module_u8(p, DEFAULT_PART_ID);
    m.module_options = module_u32(p, MODULE_OPTIONS);
    m.block_table_offset = module_u32(p, BLOCK_TABLE_OFFSET);
    m.image_buffer_address = module_u32(p, IMAGE_BUFFER_ADDRESS);
    m.device_table_offset = module_u32(p, DEVICE_TABLE_OFFSET);
    m.id_maker_address = module_u32(p, ID_MAKER_ADDRESS);
    m.id_part_address = module_u32(p, ID_PART_ADDRESS);
    m.description = module_text(p, DESCRIPTION, DESCRIPTION_LENGTH);
    m.default_retry_count = module_u8(p, DEFAULT_RETRY_COUNT);
    m.module_swap_mask = module_u32(p, MODULE_SWAP_MASK);
    return m;
}

void merge_module_options(Program& p) {
    const PlatformModule m = read_platform_module(p);
    if ((p.run.options & OPT_O) == 0 && !m.is_v010()) p.run.options |= m.module_options;
    if (p.run.options & OPT_SO_COMPAT) p.run.options &= ~OPT_SO_NORMAL;
}

BlockDescriptor module_block_descriptor(Program& p, std::uint32_t index) {
    const std::uint32_t at = p.platform.block_table_offset + index * BLOCK_DESCRIPTOR_BYTES;
    std::array<std::uint8_t, BLOCK_DESCRIPTOR_BYTES> bytes{};
    for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = module_u8(p, at + i);
    return decode_block_descriptor(bytes);
}

}  // namespace kerfly
