// The image builder against sums taken here, from the built bytes alone: blocks found by
// their signatures, segments turned into offsets, every loop run as the checks run it.
#include "tools/image_builder/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t KB = 1024;
const std::string FAR_JUMP("\xEA\x5B\xE0\x00\xF0", 5);  // jmp far F000:E05B

struct Image {
    const Bytes& b;
    std::uint32_t size() const { return static_cast<std::uint32_t>(b.size()); }
    std::uint8_t u8(std::uint32_t at) const { return at < b.size() ? b[at] : 0; }
    std::uint16_t u16(std::uint32_t at) const { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::uint32_t at) const { return u16(at) | std::uint32_t{u16(at + 2)} << 16; }
    std::string text(std::uint32_t at, std::uint32_t n) const {
        return std::string(b.begin() + at, b.begin() + at + n);
    }
    std::optional<std::uint32_t> find(const std::string& signature) const {
        const auto at = std::search(b.begin(), b.end(), signature.begin(), signature.end());
        if (at == b.end()) return std::nullopt;
        return static_cast<std::uint32_t>(at - b.begin());
    }
    std::uint32_t offset_of(std::uint16_t segment) const {
        return (segment - (0x100000u - size()) / 16) * 16;
    }
};

struct Sums {
    std::optional<std::uint32_t> standard, extended, post;
};

Sums sums_of(const Bytes& bytes, std::uint32_t mask = 0) {
    const Image im{bytes};
    const std::uint32_t size = im.size();
    const auto sys = im.find("BCPSYS");
    if (!sys) return {};
    const auto fcp = im.find("BCPFCP");
    const auto nvs = im.find("BCPNVS");
    const std::uint32_t F = fcp ? im.u16(*fcp + 0x17) : 0;
    const std::uint32_t N0 = nvs ? im.offset_of(im.u16(*nvs + 0x14)) : 0;
    const std::uint32_t N1 = nvs ? N0 + im.u16(*nvs + 0x12) : 0;
    const auto at = [&](std::uint32_t i, std::uint32_t start) {
        return mask != 0 ? (i - start) ^ mask : i;
    };
    const auto skipped = [&](std::uint32_t i, std::uint32_t start) {
        return (F != 0 && at(size - F, start) <= i && i < at(size, start)) || (N0 <= i && i < N1);
    };
    Sums sums;
    const std::uint32_t S = im.offset_of(im.u16(*sys + 0x33));
    std::uint8_t standard = 0;
    for (std::uint32_t i = S; i < size; ++i) {
        if (!skipped(i, S)) standard += im.u8(at(i, S));
    }
    sums.standard = standard;
    const std::uint8_t major = im.u8(*sys + 6);
    const std::uint32_t H = im.offset_of(im.u16(*sys + 0x5A));
    if (major == 3 && major * 100 + im.u8(*sys + 7) >= 302 && H + 16 <= size &&
        im.text(H, 4) == "EXTD" && im.text(H + 12, 4) == "CKSM") {
        const std::uint32_t E = im.offset_of(im.u16(*sys + 0x58));
        std::uint32_t extended = 0;
        for (std::uint32_t i = E; i < size; i += 4) {
            if (!skipped(i, E)) extended += im.u32(at(i, E));
        }
        sums.extended = extended;
    }
    const auto post = im.find("BCPOST");
    if (major != 3 && post) {
        const std::uint32_t P = im.offset_of(im.u16(*post + 0x2F));
        const std::uint32_t L = im.u16(*post + 0x31) * KB;
        std::uint8_t sum = 0;
        for (std::uint32_t i = P; i < P + L; ++i) sum += im.u8(at(i, P));
        sums.post = sum;
    }
    return sums;
}

TEST(ImageBuilder, typical_images_carry_their_blocks_and_every_sum_is_zero) {
    for (std::uint32_t size : {64 * KB, 96 * KB, 128 * KB, 256 * KB, 2048 * KB, 4096 * KB}) {
        SCOPED_TRACE(size);
        const Bytes bytes = ImageBuilder::typical(size).build();
        const Image im{bytes};
        ASSERT_EQ(im.size(), size);
        const std::uint32_t top = size - 0x10000 + 0xE000;
        EXPECT_EQ(im.find("BCPSYS"), top);
        EXPECT_EQ(im.u8(top + 6), 3);
        EXPECT_EQ(im.u8(top + 7), 2);
        EXPECT_EQ(im.text(top + 0x0F, 8), "12/16/26");
        EXPECT_EQ(im.u16(im.find("BCPFCP").value() + 0x17), 0x2000);
        const std::uint32_t header = im.offset_of(im.u16(top + 0x5A));
        EXPECT_EQ(header % 16, 0u);
        EXPECT_EQ(im.text(header, 4), "EXTD");
        // Both ranges start at the lowest offset a segment can name.
        EXPECT_EQ(im.offset_of(im.u16(top + 0x33)), size > 0x100000 ? size - 0x100000 : 0);
        const std::uint32_t nvs = im.find("BCPNVS").value();
        EXPECT_EQ(im.u16(nvs + 0x12), 0x2000);
        EXPECT_EQ(im.text(im.offset_of(im.u16(nvs + 0x14)), 16), "KERFLY NVS AREA ");
        EXPECT_EQ(im.text(size - 16, 5), FAR_JUMP);
        // The board's ID bytes are the board's.
        EXPECT_TRUE(std::all_of(bytes.begin() + top + 0xC0, bytes.begin() + top + 0xE0,
                                [](std::uint8_t b) { return b == 0xFF; }));
        const Sums sums = sums_of(bytes);
        EXPECT_EQ(sums.standard, 0u);
        EXPECT_EQ(sums.extended, 0u);
        EXPECT_FALSE(sums.post);
    }
}

TEST(ImageBuilder, segments_follow_the_image_ending_at_one_megabyte) {
    EXPECT_EQ(ImageBuilder(256 * KB).segment_of(0x30000), 0xF000);
    EXPECT_EQ(ImageBuilder(128 * KB).segment_of(0x10000), 0xF000);
    EXPECT_EQ(ImageBuilder(2048 * KB).segment_of(0x1F0000), 0xF000);
    EXPECT_THROW(ImageBuilder(2048 * KB).segment_of(0x10000), std::invalid_argument);
    EXPECT_THROW(ImageBuilder(256 * KB).segment_of(0x30008), std::invalid_argument);
}

// A 4.00 image: the standard sum from 0 and the POST sum over its first 64 KB.
ImageBuilder post_image() {
    ImageBuilder image(128 * KB, 0x5A);
    image.sys({.offset = 0x1E000, .major = 4, .minor = 0})
        .post({.offset = 0x1E100, .range_offset = 0, .length_kb = 64});
    return image;
}

TEST(ImageBuilder, wrong_leaves_exactly_that_sum_off_by_one) {
    struct Case {
        const char* what;
        ImageBuilder image;
        Sum sum;
        Sums expected;
    };
    const std::vector<Case> cases = {
        {"standard beside extended", ImageBuilder::typical(256 * KB), Sum::standard, {1, 0, {}}},
        {"extended", ImageBuilder::typical(256 * KB), Sum::extended, {0, 1, {}}},
        {"standard beside POST", post_image(), Sum::standard, {1, {}, 0}},
        {"POST", post_image(), Sum::post, {0, {}, 1}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        const auto zero_where = [](std::optional<std::uint32_t> sum) {
            return sum ? std::optional<std::uint32_t>(0) : std::nullopt;
        };
        const Sums right = sums_of(c.image.build());
        EXPECT_EQ(right.standard, zero_where(c.expected.standard));
        EXPECT_EQ(right.extended, zero_where(c.expected.extended));
        EXPECT_EQ(right.post, zero_where(c.expected.post));
        const Sums sums = sums_of(c.image.wrong(c.sum).build());
        EXPECT_EQ(sums.standard, c.expected.standard);
        EXPECT_EQ(sums.extended, c.expected.extended);
        EXPECT_EQ(sums.post, c.expected.post);
    }
}

TEST(ImageBuilder, sums_come_out_right_through_a_swap_mask) {
    // A standard range that does not start at 0, so the mask is applied to i - S.
    ImageBuilder image = ImageBuilder::typical(256 * KB);
    SysBlock sys = *image.sys_block();
    sys.standard_start = 0x100;
    image.sys(sys).swap_mask(0x20000);
    const Bytes bytes = image.build();
    const Sums swapped = sums_of(bytes, 0x20000);
    EXPECT_EQ(swapped.standard, 0u);
    EXPECT_EQ(swapped.extended, 0u);
    const Sums plain = sums_of(bytes);
    EXPECT_TRUE(plain.standard != 0u || plain.extended != 0u) << "the mask changed nothing";
}

TEST(ImageBuilder, balance_goes_where_it_is_asked_and_only_inside_its_sum) {
    const Bytes plain = ImageBuilder::typical(256 * KB).build();
    const Bytes moved = ImageBuilder::typical(256 * KB)
                            .balance_at(Sum::standard, 0x8)
                            .balance_at(Sum::extended, 0x2000)
                            .build();
    EXPECT_EQ(sums_of(moved).standard, 0u);
    EXPECT_EQ(sums_of(moved).extended, 0u);
    // The header's checksum field and the last byte before the extended range are the
    // default places.
    const std::uint32_t field = 0x3DFF4;
    EXPECT_EQ(Image{moved}.u32(field), 0u);
    EXPECT_EQ(moved[0x0F], 0xFF);
    for (std::uint32_t i = 0; i < plain.size(); ++i) {
        const bool balance =
            i == 0x0F || i == 0x8 || (i >= 0x2000 && i < 0x2004) || (i >= field && i < field + 4);
        if (!balance) {
            ASSERT_EQ(plain[i], moved[i]) << i;
        }
    }

    // Places that cannot balance the standard sum: one the extended sum reads too (over
    // the same bytes both sums agree modulo 255, so one byte cannot set both), the tail
    // the sums leave out, the non-volatile area. And a sum the image does not have.
    for (std::uint32_t at : {0x1000u, 0x3F000u, 0x3A000u}) {
        EXPECT_THROW(ImageBuilder::typical(256 * KB).balance_at(Sum::standard, at).build(),
                     std::invalid_argument)
            << at;
    }
    EXPECT_THROW(ImageBuilder::typical(256 * KB).balance_at(Sum::post, 0x1000).build(),
                 std::invalid_argument);
}

TEST(ImageBuilder, a_post_range_over_everything_the_standard_sum_reads_leaves_no_way) {
    ImageBuilder image(64 * KB);
    image.sys({.offset = 0xE000, .major = 2, .minor = 0})
        .post({.offset = 0xE100, .range_offset = 0, .length_kb = 64});
    EXPECT_THROW(image.build(), std::invalid_argument);
    // A POST byte that counts in the POST sum only makes it solvable.
    image.sys({.offset = 0xE000, .major = 2, .minor = 0, .standard_start = 0x10});
    const Sums sums = sums_of(image.build());
    EXPECT_EQ(sums.standard, 0u);
    EXPECT_EQ(sums.post, 0u);
}

TEST(ImageBuilder, dmi_pointers_reach_their_areas_from_the_segment_the_utility_computes) {
    struct Case {
        const char* what;
        std::uint32_t size, sys, dmi, area;
        std::uint8_t minor;
        std::uint16_t data_segment;
        std::uint16_t dmi_segment;  // what the utility will compute
    };
    const Case cases[] = {
        {"in the F000 bank", 256 * KB, 0x3E000, 0x3D000, 0x38010, 2, 0xF800, 0xF800},
        {"SYS in bank E", 256 * KB, 0x2E000, 0x3D000, 0x3D800, 2, 0xF800, 0xE000},
        {"a data segment below F000", 256 * KB, 0x2E000, 0x3D000, 0x3C010, 2, 0xE800, 0xE800},
        {"3.01 ignores the data segment", 256 * KB, 0x2E000, 0x2D000, 0x2D800, 1, 0x1234, 0xF000},
        {"a 2 MB image", 2048 * KB, 0x1FE000, 0x1FD000, 0x1FD800, 2, 0xF000, 0xF000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder image(c.size);
        const std::uint32_t low = c.size > 0x100000 ? c.size - 0x100000 : 0;
        image
            .sys({.offset = c.sys,
                  .minor = c.minor,
                  .standard_start = low,
                  .extended_start = low + 0x10,
                  .data_segment = c.data_segment})
            .extended_header({.offset = c.sys - 0x20})
            .dmi({.offset = c.dmi,
                  .strings =
                      {{.field = 0x16, .area_offset = c.area, .capacity = 20, .text = "KERFLY"}},
                  .oem_table_offset = c.area + 0x60,
                  .oem_strings = {{.area_offset = c.area + 0x70, .capacity = 8, .text = "OEM"}},
                  .uuid_offset = c.area + 0x40,
                  .uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}});
        const Bytes bytes = image.build();
        const Image im{bytes};
        const std::uint32_t below = 0x100000u - c.size;
        const std::uint32_t region = ((below + c.dmi) & 0xFFFF0000u) - below;
        const auto target = [&](std::uint16_t field) {
            return region + ((c.dmi_segment * 16u) & 0xFFFF) + im.u16(c.dmi + field);
        };
        EXPECT_EQ(target(0x16), c.area);
        EXPECT_EQ(im.u8(c.area - 1), 20);
        EXPECT_EQ(im.text(c.area, 7), std::string("KERFLY") + '\0');
        std::uint8_t area_sum = 0;
        for (std::uint32_t i = c.area; i < c.area + 8; ++i) area_sum += im.u8(i);
        EXPECT_EQ(area_sum, 0) << "the balance byte after the terminator";
        EXPECT_EQ(target(0x26), c.area + 0x40);
        EXPECT_EQ(im.u8(c.area + 0x40), 1);
        std::uint8_t uuid_sum = 0;
        for (std::uint32_t i = 0; i < 17; ++i) uuid_sum += im.u8(c.area + 0x40 + i);
        EXPECT_EQ(uuid_sum, 0);
        EXPECT_EQ(im.u16(c.dmi + 0x12), 1) << "OEM strings";
        EXPECT_EQ(target(0x14), c.area + 0x60);
        EXPECT_EQ(region + ((c.dmi_segment * 16u) & 0xFFFF) + im.u16(c.area + 0x60), c.area + 0x70);
        EXPECT_EQ(im.text(c.area + 0x70, 4), std::string("OEM") + '\0');
        const Sums sums = sums_of(bytes);
        EXPECT_EQ(sums.standard, 0u);
        EXPECT_EQ(sums.extended, c.minor == 2 ? std::optional<std::uint32_t>(0) : std::nullopt);
    }
}

TEST(ImageBuilder, refuses_what_does_not_fit) {
    EXPECT_THROW(ImageBuilder(64 * KB).sys({.offset = 0xFFC0}).build(), std::invalid_argument);
    EXPECT_THROW(ImageBuilder(64 * KB).bytes(0xFFFF, {1, 2}).build(), std::invalid_argument);
    EXPECT_THROW(ImageBuilder::typical(60 * KB), std::invalid_argument);
    EXPECT_THROW(ImageBuilder::typical(96 * KB + 512), std::invalid_argument);
    EXPECT_THROW(ImageBuilder(64 * KB).wrong(Sum::standard).build(), std::invalid_argument);
    // A pointer holds 16 bits: an area more than 64 KB above its region is out of reach.
    EXPECT_THROW(ImageBuilder::typical(256 * KB)
                     .dmi({.offset = 0x20000,
                           .strings = {{.field = 0x0A, .area_offset = 0x30010, .capacity = 8}}})
                     .build(),
                 std::invalid_argument);
    EXPECT_THROW(
        ImageBuilder::typical(256 * KB)
            .dmi({.offset = 0x3D000,
                  .strings =
                      {{.field = 0x0A, .area_offset = 0x3D800, .capacity = 2, .text = "TOO LONG"}}})
            .build(),
        std::invalid_argument);
}

// The reference board's image is built at build time by kerfly_image from its options
// file: the same bytes as the builder makes from the same steps.
TEST(ImageBuilder, the_reference_board_image_comes_from_its_options_file) {
    const std::string file =
        testing::read_file_bytes(std::filesystem::path(KERFLY_BOARDS_BUILD_DIR) / "ref/IMAGE.ROM");
    const Bytes built(file.begin(), file.end());
    ASSERT_EQ(built.size(), 256 * KB);
    const Image im{built};
    EXPECT_EQ(im.text(0x3E0C0, 12), std::string("KERFLY-REF1") + '\0');
    EXPECT_EQ(im.text(0x3FFF5, 9), std::string("12/16/26") + '\0');
    EXPECT_EQ(im.text(0x3FFF0, 5), FAR_JUMP);
    EXPECT_EQ(im.text(0x3D000, 6), "BCPDMI");
    EXPECT_EQ(im.text(0x3D101, 23), std::string("To Be Filled By O.E.M.") + '\0');
    // The extended header below the standard sum's range.
    EXPECT_EQ(im.text(0, 4), "EXTD");
    EXPECT_EQ(sums_of(built).standard, 0u);
    EXPECT_EQ(sums_of(built).extended, 0u);
}

}  // namespace
}  // namespace kerfly::tools
