// The image checks before anything is written: the standard, extended and POST sums over
// images from the image builder, the areas they leave out, swapped offsets, the board's
// own check in their place, images that would have passed unchecked, the CS trace, and
// the extended checksum rewritten after a change.
#include "image/image_checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "ground/data_layout.h"
#include "image/image_blocks.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "sim/board/vga.h"
#include "support/test_machine.h"
#include "tools/image_builder/image_builder.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using tools::ImageBuilder;
using tools::Sum;
using tools::SysBlock;
using How = sim::RunEnd::How;
using Image = std::vector<std::uint8_t>;
using Prepare = std::function<void(Program&)>;

constexpr std::uint32_t KB = 1024;
// Lies above what a real-mode segment and offset can reach (0x10FFEF at most), so with_image turns
// flat mode on before it writes the image here.
constexpr LinearAddress IMAGE_BASE = 0x200000;
// Set in debug_mask by the trace test alone; the other tests here leave the mask as the machine
// starts with it.
constexpr std::uint32_t DEBUG_CS = 0x10;

// Refusals are compared as whole strings. The standard sum, the POST sum and the board's own check
// share this text, so a test tells them apart only by how it builds its image.
constexpr const char* PLAIN_TEXT = "BIOS ROM file may be corrupt (checksum not zero)";
constexpr const char* EXTENDED_TEXT = "BIOS ROM file may be corrupt (Extended checksum not zero)";
constexpr const char* NO_SYS_TEXT = "Could not find BCPSYS block in BIOS ROM file image";

// ImageBuilder::typical's places: "BCPSYS" opens the 8 KB tail the sums leave out, so
// a field patched there changes no sum; the non-volatile area lies below the tail.
constexpr std::uint32_t TAIL = 0x2000;
// For a 256 KB image this is 0x40000 - 0x2000 = 0x3E000. The arithmetic is unsigned, so a size
// below TAIL would wrap.
constexpr std::uint32_t typical_sys(std::uint32_t size) {
    return size - TAIL;
}
// 0x3A000 in a 256 KB image, 16 KB below the start of the tail.
constexpr std::uint32_t typical_nvs_area(std::uint32_t size) {
    return size - 0x6000;
}

// Stores the low byte first: 0xD000 becomes 00 D0. The caller must keep at + 1 inside the image,
// and no sum is balanced again after the change.
void put16(Image& image, std::uint32_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Goes from the highest byte down, so the byte at the lowest address ends up lowest: 78 56 34 12
// gives 0x12345678.
std::uint32_t get32(const Image& image, std::uint32_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | image[at + k];
    return v;
}

// The default setup of verify. A setup passed in its place has to call this itself if it wants the
// sums taken.
void cs(Program& p) {
    p.run.options |= OPT_CS;
}

// Does the part of a run that the checks rely on, without loading a file: video state, flat mode,
// then the image in memory. The body runs last, inside the simulated run, so an exit in it shows
// up in the returned RunEnd.
sim::RunEnd with_image(TestMachine& t, const Image& image, const Prepare& body) {
    return t.run([&](Program& p) {
        if (detect_video(p)) p.run.state |= RS_VIDEO;
        enter_flat_mode(p);
        const auto size = static_cast<std::uint32_t>(image.size());
        // The image's own length goes in twice, as if a file of exactly that size had been loaded.
        p.image.rom_image = {IMAGE_BASE, size, size};
        p.hw.write_block(IMAGE_BASE, image);
        body(p);
    });
}

// Holds copies of what the run left behind, because the TestMachine that verify creates is gone
// once it returns.
struct Verdict {
    sim::RunEnd end;
    ErrorNumber error = 0;
    std::string message;
    // Both conditions are needed: a run can exit with error number 0, as the trace test shows, and
    // that is not a pass.
    bool passed() const { return end.how == How::returned && error == 0; }
};

// Each call builds a new machine, so one check leaves nothing behind for the next and the same
// image can be verified again after a change.
Verdict verify(const Image& image, const Prepare& setup = cs) {
    TestMachine t;
    Verdict v;
    v.end = with_image(t, image, [&](Program& p) {
        // Runs after the image is in memory and just before the check, so it can set options, the
        // swap mask or a board procedure without with_image overwriting them.
        setup(p);
        verify_image_checksum(p);
    });
    v.error = t.program.run.fatal_error_number;
    v.message = t.program.run.fatal.message_text.data();
    return v;
}

// Checks the way the run ended as well as the number and text; a check that recorded an error but
// went on would fail here.
void expect_refused(const Verdict& v, ErrorNumber error, const char* text) {
    EXPECT_EQ(v.end.how, How::exit) << v.end.message;
    EXPECT_EQ(v.error, error);
    EXPECT_EQ(v.message, text);
}

// Sets only the place and the version. The start fields keep the defaults of SysBlock unless the
// caller fills them in.
SysBlock sys_at(std::uint32_t offset, std::uint8_t major, std::uint8_t minor) {
    SysBlock sys;
    sys.offset = offset;
    sys.major = major;
    sys.minor = minor;
    return sys;
}

// Major 2 (or 4): the standard sum, then the POST sum over the given range.
ImageBuilder post_image(std::uint32_t size, std::uint8_t major, std::uint32_t range,
                        std::uint16_t length_kb) {
    // Puts the POST block 0x100 bytes into the tail, at 0x3E100 for 256 KB. A range of 0x20000
    // with length 64 covers 0x20000 to 0x2FFFF, clear of the tail and the non-volatile area.
    return ImageBuilder::typical(size)
        .sys(sys_at(typical_sys(size), major, 0))
        .post({.offset = typical_sys(size) + 0x100, .range_offset = range, .length_kb = length_kb});
}

TEST(VerifyImageChecksum, each_sum_passes_when_right_and_ends_with_45_when_not) {
    constexpr std::uint32_t S = 256 * KB;
    const struct {
        const char* name;
        ImageBuilder image;
        const char* refusal;  // nullptr: passes
    } cases[] = {
        {"128 KB", ImageBuilder::typical(128 * KB), nullptr},
        {"256 KB", ImageBuilder::typical(S), nullptr},
        {"4 MB", ImageBuilder::typical(4096 * KB), nullptr},
        {"standard wrong", ImageBuilder::typical(S).wrong(Sum::standard), PLAIN_TEXT},
        {"extended wrong", ImageBuilder::typical(S).wrong(Sum::extended), EXTENDED_TEXT},
        {"4 MB extended wrong", ImageBuilder::typical(4096 * KB).wrong(Sum::extended),
         EXTENDED_TEXT},
        {"2.0 with POST", post_image(S, 2, 0x20000, 64), nullptr},
        {"2.0 POST wrong", post_image(S, 2, 0x20000, 64).wrong(Sum::post), PLAIN_TEXT},
        {"4.0 POST wrong", post_image(S, 4, 0x20000, 64).wrong(Sum::post), PLAIN_TEXT},
        {"2.0 standard wrong", post_image(S, 2, 0x20000, 64).wrong(Sum::standard), PLAIN_TEXT},
    };
    // The rows differ in one thing at a time: a wrong sum appears next to a passing image of the
    // same size and version, except for 4.0, which is here to show that major 4 takes the POST sum
    // too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = verify(c.image.build());
        if (c.refusal == nullptr) {
            EXPECT_TRUE(v.passed()) << v.end.message << " " << v.error;
        } else {
            expect_refused(v, -45, c.refusal);
        }
    }
}

// The field patches lie in the tail, so the sums stay as built: a wrong extended sum that
// is never looked at.
TEST(VerifyImageChecksum, the_extended_sum_is_checked_only_from_302_with_both_tags_inside) {
    constexpr std::uint32_t S = 256 * KB;
    // 0x3E000, the start of the block whose fields the rows patch.
    const std::uint32_t sys = typical_sys(S);
    const struct {
        const char* name;
        std::function<void(Image&)> patch;
        bool checked;
    } cases[] = {
        {"3.02", [](Image&) {}, true},
        {"3.01", [&](Image& i) { i[sys + sys_field::VERSION_MINOR] = 1; }, false},
        {"header where there are no tags",
         [&](Image& i) { put16(i, sys + sys_field::EXT_CHECKSUM_HEADER_SEGMENT, 0xD000); }, false},
        {"header segment below the image",
         [&](Image& i) { put16(i, sys + sys_field::EXT_CHECKSUM_HEADER_SEGMENT, 0x0100); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts with a wrong extended sum and a right standard one, so a pass can only
        // mean that the extended sum was skipped.
        Image image = ImageBuilder::typical(S).wrong(Sum::extended).build();
        // Patched after build, so the builder cannot balance the sums for the new field values.
        c.patch(image);
        const Verdict v = verify(image);
        if (c.checked) {
            expect_refused(v, -45, EXTENDED_TEXT);
        } else {
            EXPECT_TRUE(v.passed()) << v.end.message;
        }
    }
}

TEST(VerifyImageChecksum, the_fcp_tail_and_the_nvs_area_count_only_in_the_post_sum) {
    constexpr std::uint32_t S = 256 * KB;
    const struct {
        const char* name;
        // For S = 0x40000 the rows use 0x3FFFF and 0x3F000 in the tail, 0x3DFE0 just below it and
        // 0x3A100 in the non-volatile area.
        std::uint32_t changed;  // image offset of one byte turned
        bool with_post;         // major 2 with a POST range over the top 64 KB
        bool passes;
    } cases[] = {
        {"last byte of the tail", S - 1, false, true},
        {"byte inside the tail", S - TAIL + 0x1000, false, true},
        {"byte below the tail", S - TAIL - 0x20, false, false},
        {"non-volatile byte", typical_nvs_area(S) + 0x100, false, true},
        {"tail byte in the POST range", S - 1, true, false},
        {"non-volatile byte in the POST range", typical_nvs_area(S) + 0x100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The POST range starts at 0x30000 and runs to the end, so it takes in both areas the
        // standard sum leaves out. The rows with a POST range reuse offsets that pass without one.
        Image image = c.with_post ? post_image(S, 2, S - 0x10000, 64).build()
                                  : ImageBuilder::typical(S).build();
        // The unchanged image has to pass first; otherwise a refusal below would not show that the
        // one turned byte caused it.
        ASSERT_TRUE(verify(image).passed());
        // XOR with a value other than 0 changes the byte whatever it held, so the row does not
        // depend on the builder's fill.
        image[c.changed] ^= 0x5A;
        const Verdict v = verify(image);
        if (c.passes) {
            EXPECT_TRUE(v.passed()) << v.end.message;
        } else {
            expect_refused(v, -45, PLAIN_TEXT);
        }
    }
}

// Only the first block of a kind counts, also right after a signature's first letters.
TEST(VerifyImageChecksum, takes_the_first_block_of_each_kind) {
    constexpr std::uint32_t S = 256 * KB;
    // The text written at 0x8000 begins with a false start, BCP, and the real BCPFCP follows at
    // 0x8003. A search that skipped all the letters it had already matched would miss it.
    constexpr std::uint32_t first_fcp = 0x8003;
    // The early FCP block gets a tail length of 0, so nothing is left out of the sums. The typical
    // block further up still names its 8 KB tail and must be ignored.
    Image image = ImageBuilder::typical(S)
                      .text(first_fcp - 3, "BCPBCPFCP")
                      .bytes(first_fcp + fcp_field::TAIL_LENGTH, {0, 0})
                      .build();
    ASSERT_TRUE(verify(image).passed());
    // Offset 0x3F000. If the later block were used, this byte would not count and the image would
    // still pass.
    image[S - 0x1000] ^= 0x5A;  // in the tail the later block would leave out
    expect_refused(verify(image), -45, PLAIN_TEXT);
}

TEST(VerifyImageChecksum, without_fcp_and_nvs_blocks_every_byte_from_the_start_counts) {
    constexpr std::uint32_t S = 128 * KB;
    // Version 3.1 keeps the extended sum out of it, so only the standard range from 0x8000 to the
    // end decides.
    SysBlock sys = sys_at(0x1F000, 3, 1);
    sys.standard_start = 0x8000;
    Image image = ImageBuilder(S, 0x00).sys(sys).build();
    ASSERT_TRUE(verify(image).passed());
    // The first and the last byte of the range, 0x8000 and 0x1FFFF. The second lies where a
    // typical image has its tail, and counts here because no FCP block says otherwise.
    for (const std::uint32_t changed : {0x8000u, S - 1}) {
        // A fresh copy each time, so two changes cannot cancel out or hide one another.
        Image changed_image = image;
        changed_image[changed] ^= 1;
        expect_refused(verify(changed_image), -45, PLAIN_TEXT);
    }
    image[0x7FFF] ^= 1;  // below the range
    EXPECT_TRUE(verify(image).passed());
}

// The board reads the image with address lines swapped: every sum goes through the
// mask, from its own start, and the header is looked for with the halves exchanged. The
// builder balances the extended sum only when its header is where the plain segment
// points, so the tags are written at either place or both.
TEST(VerifyImageChecksum, reads_every_offset_through_the_swap_mask) {
    // The values are bits: both is plain | exchanged, and the code below tests them with &.
    enum Tags { plain = 1, exchanged = 2, both = 3 };
    const struct {
        const char* name;
        std::uint32_t size;
        std::uint32_t mask;  // the board's, as the image is built and checked
        // Differs from mask in one row only, where the image is built for swapped lines but read
        // straight through.
        std::uint32_t checked_with;
        Tags tags;
        std::uint32_t extended_start;
        std::uint16_t tail;
        const char* refusal;
    } cases[] = {
        {"high mask", 256 * KB, 0x10000, 0x10000, both, 0x20000, TAIL, nullptr},
        {"read without the mask", 256 * KB, 0x10000, 0, both, 0x20000, TAIL, PLAIN_TEXT},
        // The builder left the extended sum unbalanced; only the exchanged halves find it.
        {"header found with the halves exchanged", 256 * KB, 0x10000, 0x10000, exchanged, 0x20000,
         TAIL, EXTENDED_TEXT},
        // A wrong extended sum that is never looked at.
        {"header only where the plain segment points", 256 * KB, 0x10000, 0x10000, plain, 0x20000,
         TAIL, nullptr},
        // The extended sum's last dword is read from 3 bytes before the end: the byte past
        // it counts as 0.
        {"mask 1", 128 * KB, 1, 1, both, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For 256 KB the header is at 0x3DFF0, the last 16 bytes below the tail. With the halves
        // exchanged it is at 0x3DFF0 - 0x20000 = 0x1DFF0.
        const std::uint32_t header = typical_sys(c.size) - 0x10;
        SysBlock sys = sys_at(typical_sys(c.size), 3, 2);
        // A quarter of the size: 0x10000 for 256 KB. Under mask 0x10000 the sum therefore starts
        // by reading offset 0 of the image.
        sys.standard_start = c.size / 4;
        sys.extended_start = c.extended_start;
        ImageBuilder b = ImageBuilder::typical(c.size).sys(sys).swap_mask(c.mask);
        b.fcp({.offset = typical_sys(c.size) + 0x70, .tail_length = c.tail});
        // Makes the pass meaningful: had the header at the plain place been accepted, this sum
        // would have been refused.
        if (c.tags == plain) b.wrong(Sum::extended);
        if (!(c.tags & plain)) b.extended_header({.offset = header, .tags = false});
        if (c.tags & exchanged) {
            // The second tag stands 12 bytes after the first, so a 256 KB image has them at
            // 0x1DFF0 and 0x1DFFC.
            b.text(header - c.size / 2, "EXTD").text(header - c.size / 2 + 12, "CKSM");
        }
        // Read by the masked sums, below where the plain standard range starts.
        b.text(0x1000, "swapped");
        // The builder has already arranged the sums for its own mask; this sets the mask the check
        // reads with. The image is written to memory unswapped in both cases.
        const Verdict v = verify(b.build(), [&](Program& p) {
            cs(p);
            p.image.swap_mask = c.checked_with;
        });
        if (c.refusal == nullptr) {
            EXPECT_TRUE(v.passed()) << v.end.message << " " << v.error;
        } else {
            expect_refused(v, -45, c.refusal);
        }
    }
}

TEST(VerifyImageChecksum, refuses_an_image_whose_ranges_it_cannot_read) {
    constexpr std::uint32_t S = 256 * KB;
    const std::uint32_t sys = typical_sys(S);
    const struct {
        const char* name;
        Image image;
        Prepare setup;
        // A missing or unusable BCPSYS block has its own number, -30; the other rows end with -45,
        // like a wrong sum.
        ErrorNumber error;
        const char* text;
    } cases[] = {
        {"no BCPSYS", ImageBuilder(S).build(), cs, -30, NO_SYS_TEXT},
        {"BCPSYS too near the end", ImageBuilder(S).text(S - 0x40, "BCPSYS").build(), cs, -30,
         NO_SYS_TEXT},
        {"no BCPOST for 2.0", ImageBuilder::typical(S).sys(sys_at(sys, 2, 0)).build(), cs, -45,
         PLAIN_TEXT},
        {"mask sends the sum outside", ImageBuilder::typical(S).build(),
         [](Program& p) {
             cs(p);
             // Twice the image size, so every offset lands outside: 0 becomes 0x80000 while the
             // image ends at 0x40000.
             p.image.swap_mask = 0x80000;
         },
         -45, PLAIN_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(verify(c.image, c.setup), c.error, c.text);
    }

    // Ranges that do not lie inside the image: the loops would sum nothing, or read past
    // its end. The patched fields lie in the tail, so the sums are otherwise right.
    const std::uint32_t post = sys + 0x100;
    const struct {
        const char* name;
        bool with_post;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> fields;
        const char* text;
    } ranges[] = {
        {"standard start below the image",
         false,
         {{sys + sys_field::STD_CHECKSUM_SEGMENT, 0x0100}},
         PLAIN_TEXT},
        {"extended start below the image",
         false,
         {{sys + sys_field::EXT_CHECKSUM_START_SEGMENT, 0x0100}},
         EXTENDED_TEXT},
        {"POST range past the end", true, {{post + post_field::LENGTH_KB, 65}}, PLAIN_TEXT},
        {"POST range wrapping past 4 GB",
         true,
         {{post + post_field::SEGMENT, 0x0100}, {post + post_field::LENGTH_KB, 0xFFFF}},
         PLAIN_TEXT},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.name);
        // The POST range is 0x30000 plus 64 KB, which ends exactly at 0x40000. Patched to 65 KB it
        // ends at 0x40400, 1 KB past the image.
        Image image = c.with_post ? post_image(S, 2, S - 0x10000, 64).build()
                                  : ImageBuilder::typical(S).build();
        // Proves the image right before the patch, so the refusal comes from the range and not
        // from a sum.
        ASSERT_TRUE(verify(image).passed());
        for (const auto& [at, value] : c.fields) put16(image, at, value);
        expect_refused(verify(image), -45, c.text);
    }
}

// The board's procedure: mov ax, result / retf.
void install_verify(Program& p, std::uint16_t result) {
    // Installs a tiny procedure in the module's buffer in place of a loaded module. ENTRY is its
    // offset from the module segment, which is also what the procedure table holds.
    constexpr std::uint16_t ENTRY = 0x0100;
    p.platform.module_segment =
        static_cast<std::uint16_t>(p.hw.data_segment() + MODULE_BUFFER_OFFSET / 16);
    // Taken from the segment just computed, so the bytes written below and the segment:offset that
    // gets called name the same place.
    p.platform.module_buffer = linear_of(p.platform.module_segment, 0);
    p.platform.loaded = true;
    // For result 0x0180 the bytes are B8 80 01 CB: the immediate is stored low byte first, and the
    // far return takes both offset and segment off the stack.
    const std::vector<std::uint8_t> code = {0xB8, low_byte(result), high_byte(result), 0xCB};
    p.hw.write_block(p.platform.module_buffer + ENTRY, code);
    p.platform.procedures[static_cast<std::size_t>(Procedure::verify_image)] = ENTRY;
}

TEST(VerifyImageChecksum, the_boards_own_check_replaces_the_sums_and_only_its_low_byte_counts) {
    // The standard sum is wrong in every row, so a pass shows that the board's answer stood in for
    // the sums.
    const Image bad = ImageBuilder::typical(128 * KB).wrong(Sum::standard).build();
    const struct {
        std::uint16_t result;
        // The rows without /CS matter: result 0x0001 is refused there too, so the board's check
        // runs whether or not the option is given.
        bool cs;
        bool passes;
    } cases[] = {
        {0x0000, true, true},   {0x0000, false, true}, {0xFF00, true, true},
        {0x0001, false, false}, {0x0180, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.result << " /CS " << c.cs);
        const Verdict v = verify(bad, [&](Program& p) {
            if (c.cs) cs(p);
            install_verify(p, c.result);
        });
        if (c.passes) {
            EXPECT_TRUE(v.passed()) << v.end.message;
        } else {
            expect_refused(v, -45, PLAIN_TEXT);
        }
    }
}

TEST(VerifyImageChecksum, checks_nothing_and_shows_nothing_unless_asked) {
    // A wrong image, so a check that ran after all would end the run instead of returning.
    const Image bad = ImageBuilder::typical(128 * KB).wrong(Sum::standard).build();
    const struct {
        const char* name;
        Prepare setup;
    } cases[] = {
        {"no /CS, no board check", [](Program&) {}},
        {"image from the system",
         [](Program& p) {
             cs(p);
             install_verify(p, 1);
             // This alone must outweigh both /CS and a board procedure that would refuse the
             // image.
             p.run.update_mode = '1';
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        const auto end = with_image(t, bad, [&](Program& p) {
            // Without the screen state a missing title would prove nothing. The run after the loop
            // sets it as well and does find the title.
            p.run.state |= RS_SCREEN;
            c.setup(p);
            verify_image_checksum(p);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(t.machine.vga().screen_lines()[24].find("Verifying"), std::string::npos);
    }

    TestMachine t;
    with_image(t, ImageBuilder::typical(128 * KB).build(), [](Program& p) {
        p.run.state |= RS_SCREEN;
        cs(p);
        verify_image_checksum(p);
    });
    // rfind with position 0 matches only at the start of the row, so this is a starts-with test.
    EXPECT_EQ(t.machine.vga().screen_lines()[24].rfind("Verifying BIOS ROM image checksum", 0), 0u);
}

TEST(VerifyImageChecksum, the_cs_keyword_prints_the_starts_and_stops_before_the_extended_sum) {
    constexpr std::uint32_t S = 256 * KB;
    SysBlock sys = sys_at(typical_sys(S), 3, 2);
    // Both starts are set apart from 0 and from each other, so the trace cannot print one in place
    // of the other. They appear in lower-case hex without leading zeros.
    sys.standard_start = 0x1A000;
    sys.extended_start = 0x2B000;
    const std::string standard_line = "Standard checksum starts at 1a000.\r\n";
    const std::string stop = "Press any key to exit\r\n\r\n";
    const struct {
        const char* name;
        ImageBuilder image;
        // Version 3 images stop after the starts, before the wrong extended sum of the first row
        // is noticed. The 2.0 image returns, since its POST sum still has to be taken.
        bool stops;
        std::string output;
    } cases[] = {
        {"3.02, extended sum wrong", ImageBuilder::typical(S).sys(sys).wrong(Sum::extended), true,
         standard_line + "Extended checksum starts at 2b000.\r\n" + stop},
        {"3.01", ImageBuilder::typical(S).sys(sys_at(typical_sys(S), 3, 1)), true,
         "Standard checksum starts at 0.\r\n" + stop},
        {"2.0 goes on to the POST sum", post_image(S, 2, 0x20000, 64).sys([&] {
             SysBlock s = sys_at(typical_sys(S), 2, 0);
             s.standard_start = 0x1A000;
             return s;
         }()),
         false, standard_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        const auto end = with_image(t, c.image.build(), [](Program& p) {
            cs(p);
            p.run.debug_mask = DEBUG_CS;
            verify_image_checksum(p);
        });
        EXPECT_EQ(t.machine.standard_output(), c.output);
        // Stopping for the trace is a normal exit: no error number, and exit code 0 below.
        EXPECT_EQ(t.program.run.fatal_error_number, 0);
        if (c.stops) {
            EXPECT_EQ(end.how, How::exit) << end.message;
            EXPECT_EQ(end.code, 0);
            EXPECT_TRUE(t.program.run.options & OPT_EXIT);
            // The simulated typist answers the key prompt exactly once.
            EXPECT_EQ(t.machine.typist().keys_pressed().size(), 1u);
        } else {
            EXPECT_EQ(end.how, How::returned) << end.message;
        }
    }
}

// The header lies below the standard range here: the field the fix rewrites would
// otherwise change the standard sum too.
TEST(FixExtendedChecksum, makes_the_extended_sum_zero_again_after_a_change) {
    constexpr std::uint32_t S = 256 * KB;
    constexpr std::uint32_t header = 0x10000;
    // Builds typical images that differ in version and in whether the header carries its tags; the
    // header stays at 0x10000 in each.
    const auto image_of = [](std::uint8_t major, std::uint8_t minor, bool tags) {
        SysBlock sys = sys_at(typical_sys(S), major, minor);
        sys.standard_start = 0x20000;
        return ImageBuilder::typical(S).sys(sys).extended_header({.offset = header, .tags = tags});
    };
    const struct {
        const char* name;
        ImageBuilder image;
        bool rewritten;
        bool verified;  // major 3: the check after it takes the extended sum
    } cases[] = {
        {"3.02", image_of(3, 2, true), true, true},
        // Its only version test is 3.02 or later.
        {"4.02", image_of(4, 2, true), true, false},
        {"3.01", image_of(3, 1, true), false, false},
        {"no tags", image_of(3, 2, false), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = c.image.build();
        // 0x1234 lies below the standard start of 0x20000, so the standard sum stays right and the
        // later check depends on the extended sum alone.
        image[0x1234] += 1;  // the extended sum is now wrong
        TestMachine t;
        Image after(image.size());
        const auto end = with_image(t, image, [&](Program& p) {
            fix_extended_checksum(p);
            // Read back before the check, so the comparison sees what the fix itself wrote. The
            // vector already has the image's size, which sets how much is read.
            p.hw.read_block(IMAGE_BASE, after);
            // The 4.02 image is left out: major 4 takes the POST sum, and these images have no
            // BCPOST block for it.
            if (c.verified) {
                cs(p);
                verify_image_checksum(p);
            }
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(t.program.run.fatal_error_number, 0);
        const std::uint32_t field = header + ext_header_field::CHECKSUM;
        // Compares two truths: the field must differ where a rewrite is due and must be the same
        // where it is not.
        EXPECT_EQ(get32(after, field) != get32(image, field), c.rewritten);
        // Puts the old field back, so one comparison of the whole image shows that no other byte
        // was touched.
        after[field] = image[field];
        after[field + 1] = image[field + 1];
        after[field + 2] = image[field + 2];
        after[field + 3] = image[field + 3];
        EXPECT_TRUE(after == image) << "only the checksum field changes";
    }
}

TEST(FixExtendedChecksum, leaves_the_field_when_the_extended_range_lies_outside) {
    constexpr std::uint32_t S = 256 * KB;
    Image image = ImageBuilder::typical(S).build();
    // A start segment below the image. The header and its tags are left intact, so the range is
    // the only reason not to write.
    put16(image, typical_sys(S) + sys_field::EXT_CHECKSUM_START_SEGMENT, 0x0100);
    TestMachine t;
    Image after(image.size());
    with_image(t, image, [&](Program& p) {
        fix_extended_checksum(p);
        p.hw.read_block(IMAGE_BASE, after);
    });
    EXPECT_TRUE(after == image);
}

}  // namespace
}  // namespace kerfly
