#include "tools/module_builder/module_builder.h"

#include <algorithm>

#include "ground/block_descriptor.h"
#include "ground/platform_module.h"

namespace kerfly::tools {

namespace {

constexpr std::uint8_t FAR_RETURN = 0xCB;
constexpr std::uint8_t NEAR_JUMP = 0xE9;
constexpr std::uint16_t BLOCK_ERASE_PROGRAM = 0x0022;
constexpr std::uint32_t V200_BODY = 300;
constexpr std::uint32_t V010_BODY = 275;

// Jump-table slot of each procedure in a version 0.10 module; 0 where it has none.
constexpr std::uint32_t v010_slot(Procedure which) {
    switch (which) {
        case Procedure::init:
            return 260;
        case Procedure::exit:
            return 263;
        case Procedure::before_block:
            return 269;
        case Procedure::after_block:
        case Procedure::read_flash:
            return 272;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::uint8_t> return_ax(std::uint16_t value) {
    return {0xB8, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            FAR_RETURN};
}

ModuleBuilder::ModuleBuilder(std::string_view version) {
    using namespace module_field;
    v010_ = version == "0.10";
    text(HEADER_SIGNATURE, "ZQFD");
    text(VERSION, version);
    text(PROCEDURE_SIGNATURE, "ZQFC");
    grow(v010_ ? V010_BODY : V200_BODY);
    if (v010_) {
        rom_address(0xE000, 0x0000);
        rom_size(0x20000);
        const std::uint32_t ret = place({FAR_RETURN});
        for (std::uint32_t slot : {260u, 263u, 266u, 269u, 272u}) {
            u8(slot, NEAR_JUMP);
            u16(slot + 1, static_cast<std::uint16_t>(ret - (slot + 3)));
        }
        return;
    }
    rom_size(0x40000);
    image_buffer(0x00200000);
    blocks({{.size = 0x40000,
             .image_offset = 0,
             .flash_address = 0xFFFC0000,
             .attributes = BLOCK_ERASE_PROGRAM}});
    procedure(Procedure::init, {FAR_RETURN});
}

void ModuleBuilder::grow(std::uint32_t end) {
    if (image_.size() < end) image_.resize(end, 0);
}

ModuleBuilder& ModuleBuilder::u8(std::uint32_t offset, std::uint8_t value) {
    grow(offset + 1);
    image_[offset] = value;
    return *this;
}

ModuleBuilder& ModuleBuilder::u16(std::uint32_t offset, std::uint16_t value) {
    u8(offset, static_cast<std::uint8_t>(value));
    return u8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

ModuleBuilder& ModuleBuilder::u32(std::uint32_t offset, std::uint32_t value) {
    u16(offset, static_cast<std::uint16_t>(value));
    return u16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

ModuleBuilder& ModuleBuilder::text(std::uint32_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        u8(offset + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    return *this;
}

ModuleBuilder& ModuleBuilder::bytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        u8(offset + static_cast<std::uint32_t>(i), bytes[i]);
    return *this;
}

ModuleBuilder& ModuleBuilder::rom_size(std::uint32_t size) {
    return u32(module_field::ROM_SIZE, size);
}

ModuleBuilder& ModuleBuilder::rom_address(std::uint16_t segment, std::uint16_t offset) {
    return u32(module_field::ROM_ADDRESS, static_cast<std::uint32_t>(segment) << 16 | offset);
}

ModuleBuilder& ModuleBuilder::image_buffer(std::uint32_t address) {
    return u32(module_field::IMAGE_BUFFER_ADDRESS, address);
}

ModuleBuilder& ModuleBuilder::default_ids(std::uint8_t maker, std::uint8_t part) {
    u8(module_field::DEFAULT_MAKER_ID, maker);
    return u8(module_field::DEFAULT_PART_ID, part);
}

ModuleBuilder& ModuleBuilder::id_addresses(std::uint32_t maker, std::uint32_t part) {
    u32(module_field::ID_MAKER_ADDRESS, maker);
    return u32(module_field::ID_PART_ADDRESS, part);
}

ModuleBuilder& ModuleBuilder::options(std::uint32_t options) {
    return u32(module_field::MODULE_OPTIONS, options);
}

ModuleBuilder& ModuleBuilder::description(std::string_view text) {
    bytes(module_field::DESCRIPTION, std::vector<std::uint8_t>(12, 0));
    return this->text(module_field::DESCRIPTION, text.substr(0, 12));
}

ModuleBuilder& ModuleBuilder::default_image_name(std::string_view name) {
    bytes(module_field::DEFAULT_IMAGE_NAME, std::vector<std::uint8_t>(13, 0));
    return text(module_field::DEFAULT_IMAGE_NAME, name.substr(0, 13));
}

ModuleBuilder& ModuleBuilder::retry_count(std::uint8_t count) {
    return u8(module_field::DEFAULT_RETRY_COUNT, count);
}

ModuleBuilder& ModuleBuilder::blocks(const std::vector<BlockDescriptor>& entries) {
    u32(module_field::BLOCK_TABLE_OFFSET, BLOCK_TABLE_START);
    std::uint32_t at = BLOCK_TABLE_START;
    for (const BlockDescriptor& e : entries) {
        u32(at, e.size);
        u32(at + 4, e.image_offset);
        u32(at + 8, e.flash_address);
        u8(at + 12, e.maker_id);
        u8(at + 13, e.part_id);
        u16(at + 14, e.attributes);
        at += BLOCK_DESCRIPTOR_BYTES;
    }
    return bytes(at, std::vector<std::uint8_t>(BLOCK_DESCRIPTOR_BYTES, 0));
}

ModuleBuilder& ModuleBuilder::devices(const std::vector<FlashDevice>& rows) {
    u32(module_field::DEVICE_TABLE_OFFSET, rows.empty() ? 0 : DEVICE_ROWS_START);
    std::uint32_t at = DEVICE_ROWS_START;
    for (const FlashDevice& row : rows) {
        const auto encoded = encode_flash_device(row);
        bytes(at, {encoded.begin(), encoded.end()});
        at += FLASH_DEVICE_BYTES;
    }
    return bytes(at, std::vector<std::uint8_t>(FLASH_DEVICE_BYTES, 0));
}

std::uint32_t ModuleBuilder::place(const std::vector<std::uint8_t>& code) {
    const std::uint32_t at = next_code_;
    bytes(at, code);
    next_code_ += static_cast<std::uint32_t>(code.size());
    return at;
}

ModuleBuilder& ModuleBuilder::procedure(Procedure which, const std::vector<std::uint8_t>& code) {
    const std::uint32_t at = place(code);
    if (v010_) {
        const std::uint32_t slot = v010_slot(which);
        if (slot == 0) return *this;
        u8(slot, NEAR_JUMP);
        return u16(slot + 1, static_cast<std::uint16_t>(at - (slot + 3)));
    }
    return u32(module_field::PROCEDURE_OFFSETS + 4 * static_cast<std::uint32_t>(which), at);
}

ModuleBuilder& ModuleBuilder::file_size(std::uint32_t size) {
    file_size_ = size;
    return *this;
}

std::vector<std::uint8_t> ModuleBuilder::build() const {
    std::vector<std::uint8_t> file = image_;
    if (file_size_ != 0) file.resize(file_size_, 0);
    return file;
}

}  // namespace kerfly::tools
