// The platform module's header as it stands in memory. Board code may change its own
// module, so every reader takes the fields afresh rather than keeping a copy.
#pragma once

#include <cstdint>
#include <string>

#include "ground/block_descriptor.h"

namespace kerfly {

struct Program;

namespace module_field {
constexpr std::uint16_t HEADER_SIGNATURE = 64;
constexpr std::uint16_t VERSION = 68;
constexpr std::uint16_t DEFAULT_IMAGE_NAME = 73;
constexpr std::uint16_t ROM_SIZE = 86;
constexpr std::uint16_t ROM_ADDRESS = 90;
constexpr std::uint16_t DEFAULT_MAKER_ID = 94;
constexpr std::uint16_t DEFAULT_PART_ID = 95;
constexpr std::uint16_t MODULE_OPTIONS = 98;
constexpr std::uint16_t BLOCK_TABLE_OFFSET = 102;
constexpr std::uint16_t IMAGE_BUFFER_ADDRESS = 106;
constexpr std::uint16_t DEVICE_TABLE_OFFSET = 110;
constexpr std::uint16_t ID_MAKER_ADDRESS = 114;
constexpr std::uint16_t ID_PART_ADDRESS = 118;
constexpr std::uint16_t DESCRIPTION = 126;
constexpr std::uint16_t DEFAULT_RETRY_COUNT = 138;
constexpr std::uint16_t MODULE_SWAP_MASK = 139;
constexpr std::uint16_t PROCEDURE_SIGNATURE = 256;
constexpr std::uint16_t PROCEDURE_OFFSETS = 260;
}  // namespace module_field

constexpr std::uint32_t MODULE_SIZE = 8192;
constexpr std::size_t DEFAULT_IMAGE_NAME_LENGTH = 12;
constexpr std::size_t DESCRIPTION_LENGTH = 11;

struct PlatformModule {
    std::string version;  // the four bytes as they stand
    std::string default_image_name;
    std::uint32_t rom_size = 0;
    std::uint32_t rom_address = 0;
    std::uint8_t default_maker_id = 0;
    std::uint8_t default_part_id = 0;
    std::uint32_t module_options = 0;
    std::uint32_t block_table_offset = 0;
    std::uint32_t image_buffer_address = 0;
    std::uint32_t device_table_offset = 0;
    std::uint32_t id_maker_address = 0;
    std::uint32_t id_part_address = 0;
    std::string description;
    std::uint8_t default_retry_count = 0;
    std::uint32_t module_swap_mask = 0;

    bool is_v010() const { return version == "0.10"; }
};

// Module bytes by offset; bytes at or past the end of the buffer read as zero.
std::uint8_t module_u8(Program& p, std::uint32_t offset);
std::uint16_t module_u16(Program& p, std::uint32_t offset);
std::uint32_t module_u32(Program& p, std::uint32_t offset);

PlatformModule read_platform_module(Program& p);

// Entry `index` of the module's block table; bytes past the module's end read as zero,
// which ends every walk there.
BlockDescriptor module_block_descriptor(Program& p, std::uint32_t index);

// ORs the module's option bits into the run's, unless /O is in force or the module is a
// version 0.10 one (whose options byte means something else); /SO=COMPAT then wins over
// /SO=NORMAL.
void merge_module_options(Program& p);

}  // namespace kerfly
