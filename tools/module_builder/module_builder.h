// Writes platform modules byte by byte: a valid one to start from, then any field,
// table or procedure changed, so that each case of a test is a line or two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ground/block_descriptor.h"
#include "ground/flash_device.h"
#include "ground/platform_state.h"

namespace kerfly::tools {

class ModuleBuilder {
  public:
    // Where the builder puts what it places; a test may place things anywhere itself.
    static constexpr std::uint32_t CODE_START = 0x0200;
    static constexpr std::uint32_t BLOCK_TABLE_START = 0x1800;
    static constexpr std::uint32_t DEVICE_ROWS_START = 0x1A00;

    // "2.00": signatures, a 256 KB image, an image buffer at 2 MB, one ERASE|PROGRAM
    // block over the whole part at the top of 4 GB, and platform_init a bare far return.
    // "0.10": its jump table (every slot a jump to a far return), the image at E000:0000,
    // 128 KB. Any other version text is written as given on the 2.00 layout.
    explicit ModuleBuilder(std::string_view version = "2.00");

    ModuleBuilder& u8(std::uint32_t offset, std::uint8_t value);
    ModuleBuilder& u16(std::uint32_t offset, std::uint16_t value);
    ModuleBuilder& u32(std::uint32_t offset, std::uint32_t value);
    // The bytes of the text, without a terminating zero.
    ModuleBuilder& text(std::uint32_t offset, std::string_view text);
    ModuleBuilder& bytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);

    ModuleBuilder& rom_size(std::uint32_t size);
    ModuleBuilder& rom_address(std::uint16_t segment, std::uint16_t offset);
    ModuleBuilder& image_buffer(std::uint32_t address);
    ModuleBuilder& default_ids(std::uint8_t maker, std::uint8_t part);
    ModuleBuilder& id_addresses(std::uint32_t maker, std::uint32_t part);
    ModuleBuilder& options(std::uint32_t options);
    // Zero-terminated when it fits the field.
    ModuleBuilder& description(std::string_view text);
    ModuleBuilder& default_image_name(std::string_view name);
    ModuleBuilder& retry_count(std::uint8_t count);

    // The block table at BLOCK_TABLE_START, ended by a zero entry.
    ModuleBuilder& blocks(const std::vector<BlockDescriptor>& entries);
    // Device rows at DEVICE_ROWS_START, ended by a zero row; an empty list removes them.
    ModuleBuilder& devices(const std::vector<FlashDevice>& rows);
    // Places the code after what is already placed and points the procedure at it (a
    // version 0.10 module's jump slot jumps to it; only its five slots exist there).
    ModuleBuilder& procedure(Procedure which, const std::vector<std::uint8_t>& code);
    // Places code without pointing anything at it; returns its offset.
    std::uint32_t place(const std::vector<std::uint8_t>& code);

    // The file is as long as what was written, or exactly this long (0: as written).
    ModuleBuilder& file_size(std::uint32_t size);
    std::vector<std::uint8_t> build() const;

  private:
    void grow(std::uint32_t end);
    std::vector<std::uint8_t> image_;
    std::uint32_t next_code_ = CODE_START;
    std::uint32_t file_size_ = 0;
    bool v010_ = false;
};

// Code bodies tests use often.
std::vector<std::uint8_t> return_ax(std::uint16_t value);  // mov ax, value / retf

}  // namespace kerfly::tools
