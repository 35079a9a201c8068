// The configuration blocks inside an image: found by their six letters and only when
// their fields fit, the segment convention for small and large images, the DMI segment,
// and the new-BIOS line.
#include "image/image_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "machine/memory.h"
#include "sim/board/vga.h"
#include "support/test_machine.h"
#include "tools/image_builder/image_builder.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using tools::ImageBuilder;
using tools::SysBlock;
using How = sim::RunEnd::How;

constexpr std::uint32_t KB = 1024;
// In extended memory, as a module's image buffer is; room for 4 MB in 16 MB of RAM.
constexpr LinearAddress IMAGE_BASE = 0x200000;

// Runs body with the image in memory at IMAGE_BASE and the program's image record on it.
sim::RunEnd with_image(TestMachine& t, const std::vector<std::uint8_t>& image,
                       const std::function<void(Program&)>& body) {
    return t.run([&](Program& p) {
        enter_flat_mode(p);
        const auto size = static_cast<std::uint32_t>(image.size());
        p.image.rom_image = {IMAGE_BASE, size, size};
        p.hw.write_block(IMAGE_BASE, image);
        body(p);
    });
}

TEST(FindImageBlock, finds_the_first_block_by_its_six_letters_whatever_byte_follows) {
    for (const std::uint32_t size : {128 * KB, 256 * KB, 4096 * KB}) {
        for (const std::uint8_t follower : {0x00, 0x58, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << size << " followed by " << int{follower});
            const std::uint32_t first = size - 0x1000;
            const auto image = ImageBuilder(size)
                                   .text(first, "BCPFCP")
                                   .bytes(first + 6, {follower})
                                   .text(size - 0x800, "BCPFCP")
                                   .text(size - 0x400, "BCPFC")  // five letters are no block
                                   .build();
            TestMachine t;
            LinearAddress fcp = 0, nvs = 0;
            const auto end = with_image(t, image, [&](Program& p) {
                fcp = find_image_block(p, BLOCK_FCP);
                nvs = find_image_block(p, BLOCK_NVS);
            });
            ASSERT_EQ(end.how, How::returned) << end.message;
            EXPECT_EQ(fcp, IMAGE_BASE + first);
            EXPECT_EQ(nvs, 0u);
        }
    }
}

// A signature in the image's last bytes would have its fields read past the end.
TEST(FindImageBlock, a_block_whose_fields_run_past_the_end_is_not_found) {
    const struct {
        const char* signature;
        std::uint32_t extent;  // bytes from the signature to its last field's end
    } cases[] = {
        {BLOCK_SYS, 0x6B}, {BLOCK_NVS, 0x16}, {BLOCK_POST, 0x33},
        {BLOCK_FCP, 0x19}, {BLOCK_DMI, 0x28},
    };
    constexpr std::uint32_t SIZE = 128 * KB;
    for (const auto& c : cases) {
        for (const std::uint32_t from_end : {c.extent, c.extent - 1}) {
            SCOPED_TRACE(::testing::Message() << c.signature << " at end - " << from_end);
            const auto image = ImageBuilder(SIZE).text(SIZE - from_end, c.signature).build();
            TestMachine t;
            LinearAddress found = 1;
            with_image(t, image, [&](Program& p) { found = find_image_block(p, c.signature); });
            EXPECT_EQ(found, from_end == c.extent ? IMAGE_BASE + SIZE - from_end : 0u);
        }
    }
}

TEST(SegmentToOffset, takes_the_image_as_ending_at_1_mb_modulo_2_to_the_32) {
    const struct {
        std::uint32_t size;
        std::uint16_t segment;
        std::uint32_t offset;
    } cases[] = {
        {128 * KB, 0xF000, 0x10000},   {256 * KB, 0xF000, 0x30000},
        {256 * KB, 0xC000, 0x00000},   {256 * KB, 0xBFFF, 0xFFFFFFF0},  // below the image
        {2048 * KB, 0xF000, 0x1F0000}, {4096 * KB, 0x0000, 0x300000},
        {4096 * KB, 0xFFFF, 0x3FFFF0},
    };
    for (const auto& c : cases) {
        TestMachine t;
        t.program.image.rom_image.size = c.size;
        EXPECT_EQ(segment_to_offset(t.program, c.segment), c.offset) << c.size << " " << c.segment;
    }
}

TEST(ComputeDmiSegment, takes_the_data_segment_moved_into_the_bank_that_holds_the_block) {
    const struct {
        const char* name;
        std::uint32_t size;
        std::uint32_t sys_offset;
        std::uint8_t minor;
        std::uint16_t data_segment;
        std::uint16_t expected;
    } cases[] = {
        {"bank E", 256 * KB, 0x2E000, 2, 0xF000, 0xE000},
        {"bank F", 256 * KB, 0x3E000, 2, 0xF000, 0xF000},
        {"3.01 ignores the field", 256 * KB, 0x2E000, 1, 0x1234, 0xF000},
        {"below F000 kept", 256 * KB, 0x2E000, 2, 0xE800, 0xE800},
        {"F-something moved", 256 * KB, 0x1E000, 2, 0xF800, 0xD000},
        {"4 MB, bank E", 4096 * KB, 0x3E0000, 2, 0xF000, 0xE000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SysBlock sys;
        sys.offset = c.sys_offset;
        sys.minor = c.minor;
        sys.data_segment = c.data_segment;
        // Segments name only the top 1 MB.
        sys.standard_start = sys.extended_start = c.size > 1024 * KB ? c.size - 1024 * KB : 0;
        const auto image = ImageBuilder(c.size).sys(sys).build();
        TestMachine t;
        with_image(t, image, [](Program& p) { compute_dmi_segment(p); });
        EXPECT_EQ(t.program.image.dmi_segment, c.expected);
    }
}

TEST(ComputeDmiSegment, leaves_the_segment_alone_without_a_bcpsys_block) {
    const auto image = ImageBuilder(128 * KB).text(0x1000, "BCPSY").build();
    TestMachine t;
    with_image(t, image, [](Program& p) {
        p.image.dmi_segment = 0x1234;
        compute_dmi_segment(p);
    });
    EXPECT_EQ(t.program.image.dmi_segment, 0x1234);
}

// Row 22 of the screen after the step, and the attribute of its first character.
struct InfoLine {
    std::string text;
    std::uint8_t attribute = 0;
};

InfoLine shown_info(const std::vector<std::uint8_t>& image,
                    const std::function<void(Program&)>& setup) {
    TestMachine t;
    with_image(t, image, [&](Program& p) {
        if (detect_video(p)) p.run.state |= RS_VIDEO;
        setup(p);
        show_new_bios_info(p);
    });
    InfoLine line{t.machine.vga().screen_lines()[22], 0};
    const auto first = line.text.find_first_not_of(' ');
    if (first != std::string::npos) {
        line.attribute =
            static_cast<std::uint8_t>(t.machine.vga().text_cells()[22 * 80 + first] >> 8);
    }
    return line;
}

TEST(ShowNewBiosInfo, shows_date_time_and_part_number_centred_on_row_22) {
    SysBlock sys;
    sys.offset = 0x3E000;
    sys.date = "07/04/25";
    sys.time = "13:45:10";
    sys.part_number = "KR1-B207";
    // The bytes after each 8-byte text are not part of it.
    const auto image = ImageBuilder(256 * KB)
                           .sys(sys)
                           .text(0x3E000 + 0x17, "X")
                           .text(0x3E000 + 0x20, "Y")
                           .text(0x3E000 + 0x3F, "Z")
                           .build();
    const InfoLine line = shown_info(image, [](Program&) {});
    const std::string text = "New BIOS  Date, Time, Part Number:  07/04/25 13:45:10 KR1-B207";
    const std::string centred = std::string((80 - text.size()) / 2, ' ') + text;
    EXPECT_EQ(line.text.substr(0, centred.size()), centred);
    EXPECT_EQ(line.text.find_first_not_of(' ', centred.size()), std::string::npos);
    EXPECT_EQ(line.attribute, 0x1F);
}

TEST(ShowNewBiosInfo, shows_nothing_when_asked_not_to_or_when_there_is_nothing_to_show) {
    const auto with_sys = ImageBuilder(256 * KB).sys({.offset = 0x3E000}).build();
    const auto without_sys = ImageBuilder(256 * KB).build();
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& image;
        std::function<void(Program&)> setup;
    } cases[] = {
        {"/NOBIOSINFO", with_sys, [](Program& p) { p.run.options |= OPT_NOBIOSINFO; }},
        {"/P", with_sys, [](Program& p) { p.run.options |= OPT_P; }},
        {"image from the system", with_sys, [](Program& p) { p.run.update_mode = '1'; }},
        {"no BCPSYS", without_sys, [](Program&) {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_info(c.image, c.setup).text, std::string(80, ' ')) << c.name;
    }
}

}  // namespace
}  // namespace kerfly
