// The configuration blocks a BIOS image carries, found by their six-letter signatures,
// and the segment convention their fields use.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

constexpr const char* BLOCK_SYS = "BCPSYS";
constexpr const char* BLOCK_NVS = "BCPNVS";
constexpr const char* BLOCK_POST = "BCPOST";
constexpr const char* BLOCK_FCP = "BCPFCP";
constexpr const char* BLOCK_DMI = "BCPDMI";

namespace sys_field {
constexpr std::uint32_t VERSION_MAJOR = 0x06;
constexpr std::uint32_t VERSION_MINOR = 0x07;
constexpr std::uint32_t BUILD_DATE = 0x0F;
constexpr std::uint32_t BUILD_TIME = 0x18;
constexpr std::uint32_t STD_CHECKSUM_SEGMENT = 0x33;
constexpr std::uint32_t PART_NUMBER = 0x37;
constexpr std::uint32_t EXT_CHECKSUM_START_SEGMENT = 0x58;
constexpr std::uint32_t EXT_CHECKSUM_HEADER_SEGMENT = 0x5A;
constexpr std::uint32_t DATA_SEGMENT = 0x69;
constexpr std::uint32_t TEXT_LENGTH = 8;       // date, time and part number
constexpr std::uint32_t IDENTITY_LENGTH = 64;  // what /N compares
}  // namespace sys_field

namespace nvs_field {
constexpr std::uint32_t LENGTH = 0x12;
constexpr std::uint32_t SEGMENT = 0x14;
}  // namespace nvs_field

namespace post_field {
constexpr std::uint32_t SEGMENT = 0x2F;
constexpr std::uint32_t LENGTH_KB = 0x31;
}  // namespace post_field

namespace fcp_field {
constexpr std::uint32_t TAIL_LENGTH = 0x17;
}  // namespace fcp_field

namespace ext_header_field {
constexpr std::uint32_t START_TAG = 0;
constexpr std::uint32_t CHECKSUM = 4;
constexpr std::uint32_t END_TAG = 12;
constexpr std::uint32_t SIZE = 16;
}  // namespace ext_header_field

// Bytes from the signature to the end of the last field a block of each kind has: a
// signature closer than this to the image's end is no block.
std::uint32_t block_extent(const char* signature);

// The linear-address search for a short text (at most 15 characters), which it places
// in the program's data for the search to read.
LinearAddress search_text(Program& p, LinearAddress area, const char* text, std::uint32_t length);

// Linear address of the first occurrence in the image, or 0.
LinearAddress find_image_block(Program& p, const char* signature);
// Image offset a segment field designates, the image being seen with its last byte at
// 0xFFFFF; modulo 2^32, also for images over 1 MB.
std::uint32_t segment_to_offset(const Program& p, std::uint16_t segment);

void show_new_bios_info(Program& p);
void compute_dmi_segment(Program& p);

}  // namespace kerfly
