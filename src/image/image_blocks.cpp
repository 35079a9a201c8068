#include "image/image_blocks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "console/screen.h"
#include "ground/data_layout.h"
#include "ground/program.h"
#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr std::uint32_t SIGNATURE_LENGTH = 6;
constexpr std::uint32_t IMAGE_TOP = 0x100000;  // the image is seen ending at 0xFFFFF

constexpr std::uint16_t BIOS_INFO_ROW = 22;
constexpr std::uint8_t BIOS_INFO_ATTRIBUTE = 0x1F;
constexpr const char* BIOS_INFO_FORMAT = "New BIOS  Date, Time, Part Number:  %s %s %s";

constexpr std::uint16_t DMI_VERSION_WITH_DATA_SEGMENT = 302;
constexpr std::uint16_t DMI_SEGMENT_DEFAULT = 0xF000;
constexpr std::uint16_t TOP_BANK = 0xF;

struct Extent {
    const char* signature;
    std::uint32_t bytes;
};

constexpr std::array<Extent, 5> BLOCK_EXTENTS = {{
    {BLOCK_SYS, sys_field::DATA_SEGMENT + 2},
    {BLOCK_NVS, nvs_field::SEGMENT + 2},
    {BLOCK_POST, post_field::LENGTH_KB + 2},
    {BLOCK_FCP, fcp_field::TAIL_LENGTH + 2},
    {BLOCK_DMI, 0x28},  // through the UUID pointer
}};

// One of the block's 8-byte texts, cut after 8 bytes.
std::array<char, sys_field::TEXT_LENGTH + 1> block_text(Hardware& hw, LinearAddress at) {
    std::array<char, sys_field::TEXT_LENGTH + 1> text{};
    for (std::uint32_t i = 0; i < sys_field::TEXT_LENGTH; ++i) {
        text[i] = static_cast<char>(read_byte_at(hw, at + i));
    }
    return text;
}

}  // namespace

std::uint32_t block_extent(const char* signature) {
    for (const Extent& e : BLOCK_EXTENTS) {
        if (std::strcmp(e.signature, signature) == 0) return e.bytes;
    }
    return SIGNATURE_LENGTH;
}

LinearAddress search_text(Program& p, LinearAddress area, const char* text, std::uint32_t length) {
    const LinearAddress pattern = linear_of(p.hw.data_segment(), PATTERN_OFFSET);
    const std::size_t size = std::min<std::size_t>(std::strlen(text), PATTERN_SIZE - 1);
    p.hw.write_block(pattern, std::span(reinterpret_cast<const std::uint8_t*>(text), size));
    p.hw.write8(pattern + static_cast<std::uint32_t>(size), 0);
    return search_linear(p.hw, area, pattern, length);
}

LinearAddress find_image_block(Program& p, const char* signature) {
    const RomImage& image = p.image.rom_image;
    const LinearAddress found = search_text(p, image.base, signature, image.size);
    if (found == 0) return 0;
    // Every later occurrence lies closer to the end still, so the first one settles it.
    const std::uint32_t offset = found - image.base;
    if (block_extent(signature) > image.size - offset) return 0;
    return found;
}

std::uint32_t segment_to_offset(const Program& p, std::uint16_t segment) {
    const std::uint32_t image_base_segment = (IMAGE_TOP - p.image.rom_image.size) / 16;
    return (segment - image_base_segment) * 16;
}

void show_new_bios_info(Program& p) {
    if (p.run.update_mode == '1' || (p.run.options & OPT_P)) return;
    if (p.run.options & OPT_NOBIOSINFO) return;
    const LinearAddress block = find_image_block(p, BLOCK_SYS);
    // Acceptance reports the missing block later; nothing to show until then.
    if (block == 0) return;
    const auto date = block_text(p.hw, block + sys_field::BUILD_DATE);
    const auto time = block_text(p.hw, block + sys_field::BUILD_TIME);
    const auto part = block_text(p.hw, block + sys_field::PART_NUMBER);
    std::array<char, SCREEN_COLUMNS + 1> line{};
    std::snprintf(line.data(), line.size(), BIOS_INFO_FORMAT, date.data(), time.data(),
                  part.data());
    put_line(p, 0, BIOS_INFO_ROW, BIOS_INFO_ATTRIBUTE, LINE_CENTRE, line.data());
}

void compute_dmi_segment(Program& p) {
    Hardware& hw = p.hw;
    const RomImage& image = p.image.rom_image;
    const LinearAddress block = find_image_block(p, BLOCK_SYS);
    if (block == 0) return;
    const unsigned version = read_byte_at(hw, block + sys_field::VERSION_MAJOR) * 100u +
                             read_byte_at(hw, block + sys_field::VERSION_MINOR);
    if (version < DMI_VERSION_WITH_DATA_SEGMENT) {
        p.image.dmi_segment = DMI_SEGMENT_DEFAULT;
        return;
    }
    std::uint16_t segment = read_word_at(hw, block + sys_field::DATA_SEGMENT);
    // The 64 KB bank below 1 MB that holds the block when the image ends at 1 MB.
    const std::uint32_t bank = ((block - image.size - image.base) / 0x10000) & 0xF;
    if ((segment >> 12) == 0xF && bank != TOP_BANK) {
        segment = static_cast<std::uint16_t>(bank * 0x1000);
    }
    p.image.dmi_segment = segment;
}

}  // namespace kerfly
