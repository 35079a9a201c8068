// The DMI strings of a run: collected from the running BIOS (the part's top, shadowed
// below 1 MB), merged with the switches by update mode, and written into the image with
// balance bytes so that its 8-bit sums stay and its extended sum is rewritten; the
// refusals, all before the part is touched.
#include "image/dmi_update.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "environment/environment.h"
#include "image/acceptance.h"
#include "image/dmi_switches.h"
#include "image/image_blocks.h"
#include "image/image_checksum.h"
#include "image/image_load.h"
#include "platform/platform_file.h"
#include "platform/platform_test_support.h"
#include "run/command_line.h"
#include "support/image_sums.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using tools::DmiBlock;
using tools::DmiString;
using tools::ImageBuilder;
using tools::ModuleBuilder;
using tools::SysBlock;
using Image = std::vector<std::uint8_t>;
using How = sim::RunEnd::How;

constexpr std::uint32_t SIZE = 0x40000;
constexpr std::uint32_t BLOCK = 0x3D000;  // F000:D000 once shadowed
constexpr std::uint32_t OEM_TABLE = 0x3D800;
constexpr std::uint32_t UUID_AREA = 0x3DC00;
constexpr std::uint8_t CAPACITY = 32;
// The standard sum starts above the extended header, so that rewriting the header
// leaves it alone.
constexpr std::uint32_t STANDARD_START = 0x10;

constexpr std::array<std::uint16_t, 12> FIELDS = {0x0A, 0x0C, 0x0E, 0x10, 0x16, 0x18,
                                                  0x1A, 0x1C, 0x1E, 0x20, 0x22, 0x24};

std::uint32_t area_of(std::uint16_t field) {
    return BLOCK + 0x100 + 0x40u * ((field - 0x0A) / 2) + 1;
}
std::uint32_t oem_area(std::size_t i) {
    return BLOCK + 0x900 + 0x40u * static_cast<std::uint32_t>(i) + 1;
}

// Where the extended header lies, and what the last byte before the extended range is.
enum class Layout {
    header_below,      // below the standard range
    typical,           // inside it; the standard range starts a paragraph below the extended
    byte_in_nvs_area,  // inside it; the byte is in the area the sums leave out
    byte_in_block,     // inside it; the byte is a field of "BCPFCP"
};

struct Dmi {
    std::uint8_t major = 2;
    std::uint8_t minor = 11;
    std::string tag;  // each string is its field's name followed by this
    std::vector<std::string> oem = {};
    std::array<std::uint8_t, 16> uuid{};
    std::uint16_t block_length = 0x28;
    Layout layout = Layout::header_below;
    bool extended_wrong = false;
};

// Every string area the block's version has, so that no pointer is left dangling.
Image dmi_image(const Dmi& d) {
    DmiBlock block;
    block.offset = BLOCK;
    block.major = d.major;
    block.minor = d.minor;
    block.block_length = d.block_length;
    const bool groups = d.major > 2 || (d.major == 2 && d.minor >= 1);
    for (const std::uint16_t field : FIELDS) {
        if (field >= 0x16 && !groups) break;
        char name[8];
        std::snprintf(name, sizeof name, "F%02X", field);
        block.strings.push_back({field, area_of(field), CAPACITY, name + d.tag});
    }
    if (!(d.major == 0 && d.minor == 0 && d.block_length == 0x12)) {
        block.oem_table_offset = OEM_TABLE;
        for (std::size_t i = 0; i < d.oem.size(); ++i) {
            block.oem_strings.push_back({0, oem_area(i), CAPACITY, d.oem[i]});
        }
    }
    if (groups && d.minor >= 11) {
        block.uuid_offset = UUID_AREA;
        block.uuid = d.uuid;
    }
    ImageBuilder image = ImageBuilder::typical(SIZE).dmi(block);
    SysBlock sys = *image.sys_block();
    if (d.layout == Layout::header_below) {
        sys.standard_start = STANDARD_START;
        sys.extended_start = 0;
        image.sys(sys).extended_header({.offset = 0});
    } else if (d.layout == Layout::byte_in_nvs_area) {
        sys.extended_start = 0x20;
        image.sys(sys).nvs({.offset = 0x3E090, .area_offset = 0x10, .length = 0x10});
    } else if (d.layout == Layout::byte_in_block) {
        sys.extended_start = 0x20;
        image.sys(sys).fcp({.offset = 0x10, .tail_length = ImageBuilder::TYPICAL_TAIL});
    }
    if (d.extended_wrong) image.wrong(tools::Sum::extended);
    return image.build();
}

std::string string_at(const Image& image, std::uint32_t at) {
    return std::string(reinterpret_cast<const char*>(image.data() + at));
}

std::uint8_t byte_sum(const Image& image, std::uint32_t from) {
    return static_cast<std::uint8_t>(std::accumulate(image.begin() + from, image.end(), 0u));
}

ModuleBuilder board_module() {
    ModuleBuilder m;
    m.id_addresses(0xFFFC0000, 0xFFFC0001);
    return m;
}

// The run's phases up to the strings written into the image, in the run's order.
struct Board {
    Board(const Image& running, const Image& image, std::vector<std::string> arguments,
          const ModuleBuilder& module = board_module())
        : t(testing::board_with_image(folder, module, running, "NEW.ROM", image,
                                      std::move(arguments))) {}

    // extra_state: as DOS 2 would have the command line set it.
    sim::RunEnd update(RunState extra_state = 0) {
        return t.run([extra_state](Program& p) {
            reset_dmi_state(p);
            parse_command_line(p);
            p.run.state |= extra_state;
            load_platform_module(p);
            prepare_platform_module(p);
            check_environment(p);
            check_platform_system(p);
            set_swap_mask(p);
            collect_system_dmi(p);
            load_image_from_file(p);
            verify_image_checksum(p);
            load_image_from_system(p);
            compute_dmi_segment(p);
            check_image_acceptance(p);
            apply_dmi_strings(p);
        });
    }
    ErrorNumber error() const { return t.program.run.fatal_error_number; }
    std::string message() const { return t.program.run.fatal.message_text.data(); }
    Image buffer() {
        const RomImage& image = t.program.image.rom_image;
        Image bytes(image.size);
        t.machine.bus().peek_block(image.base, bytes);
        return bytes;
    }

    TemporaryFolder folder;
    TestMachine t;
};

struct Outcome {
    ErrorNumber error = 0;
    std::string message;
    Image image;
};

Outcome update(const Image& running, const Image& image, std::vector<std::string> switches,
               const ModuleBuilder& module = board_module()) {
    Board board(running, image, std::move(switches), module);
    const sim::RunEnd end = board.update();
    Outcome out{board.error(), board.message(), board.buffer()};
    if (out.error == 0) {
        EXPECT_EQ(end.how, How::returned) << end.message;
    }
    return out;
}

TEST(DmiUpdate, the_running_bios_strings_go_into_the_new_image_with_every_sum_right) {
    const Image running = dmi_image({.tag = " old", .oem = {"OEM one", "OEM two"}, .uuid = {7, 7}});
    const Image image = dmi_image({.tag = " new", .oem = {"x", "y"}, .uuid = {1, 2, 3}});
    const Outcome out = update(running, image, {"/CS"});
    ASSERT_EQ(out.error, 0) << out.message;
    for (const std::uint16_t field : FIELDS) {
        EXPECT_EQ(string_at(out.image, area_of(field)), string_at(running, area_of(field)));
    }
    EXPECT_EQ(string_at(out.image, oem_area(0)), "OEM one");
    EXPECT_EQ(string_at(out.image, oem_area(1)), "OEM two");
    EXPECT_TRUE(std::equal(running.begin() + UUID_AREA, running.begin() + UUID_AREA + 16,
                           out.image.begin() + UUID_AREA));
    // Each string's balance byte keeps the 8-bit sums; only the header's checksum moved.
    EXPECT_EQ(byte_sum(out.image, STANDARD_START), byte_sum(image, STANDARD_START));
    EXPECT_NE(out.image, image);
}

TEST(DmiUpdate, update_mode_decides_whose_strings_win) {
    const Image running = dmi_image({.tag = " old"});
    const Image image = dmi_image({.tag = " new"});
    const std::uint32_t system_m = area_of(0x16);
    const struct {
        std::vector<std::string> switches;
        std::string system_m;  // the system-group M string afterwards
        std::string first_m;   // the first group's M string afterwards
    } cases[] = {
        // Mode 0: the running BIOS's string replaces the switch's.
        {{"/DMS:NEWNAME"}, "F16 old", "F0A old"},
        {{"/MODE=2", "/DMS:NEWNAME"}, "NEWNAME", "F0A old"},
        {{"/MODE=1", "/DMS:NEWNAME"}, "NEWNAME", "F0A old"},
        // Mode 3: nothing collected; the image keeps what no switch names.
        {{"/MODE=3", "/DMS:NEWNAME"}, "NEWNAME", "F0A new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.front());
        const Image& start = c.switches.front() == "/MODE=1" ? running : image;
        const Outcome out = update(running, image, c.switches);
        ASSERT_EQ(out.error, 0) << out.message;
        EXPECT_EQ(string_at(out.image, system_m), c.system_m);
        EXPECT_EQ(string_at(out.image, area_of(0x0A)), c.first_m);
        EXPECT_EQ(byte_sum(out.image, STANDARD_START), byte_sum(start, STANDARD_START));
    }
}

TEST(DmiUpdate, an_empty_value_fills_the_area_to_its_capacity) {
    const Image running = dmi_image({.tag = " old"});
    const Image image = dmi_image({.tag = " new"});
    const Outcome out = update(running, image, {"/MODE=2", "/DMS:"});
    ASSERT_EQ(out.error, 0) << out.message;
    const std::uint32_t at = area_of(0x16);
    EXPECT_EQ(std::count(out.image.begin() + at, out.image.begin() + at + CAPACITY, 0xFF),
              CAPACITY);
    EXPECT_EQ(out.image[at + CAPACITY], 0);
    EXPECT_EQ(byte_sum(out.image, STANDARD_START), byte_sum(image, STANDARD_START));
}

TEST(DmiUpdate, the_uuid_comes_from_the_switch_the_running_bios_or_stays) {
    std::array<std::uint8_t, 16> given{};
    for (std::size_t i = 0; i < 16; ++i) given[i] = static_cast<std::uint8_t>(0x11 * i);
    std::array<std::uint8_t, 16> short_digits{};
    short_digits[14] = 0x0A;
    short_digits[15] = 0xBC;
    const std::array<std::uint8_t, 16> running_uuid = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::array<std::uint8_t, 16> image_uuid = {1, 2, 3};
    const Image running = dmi_image({.tag = " old", .uuid = running_uuid});
    const Image image = dmi_image({.tag = " new", .uuid = image_uuid});
    const Image no_uuid_image = dmi_image({.major = 3, .minor = 0, .tag = " new"});
    const struct {
        const char* name;
        std::vector<std::string> switches;
        std::array<std::uint8_t, 16> uuid;
        bool old_dos = false;
    } cases[] = {
        {"switch, 32 digits", {"/MODE=2", "/DUS:00112233445566778899AABBCCDDEEFF"}, given},
        {"switch, 3 digits", {"/MODE=2", "/DUS:ABC"}, short_digits},
        {"switch under mode 3", {"/MODE=3", "/DUS:ABC"}, short_digits},
        {"running BIOS", {}, running_uuid},
        {"mode 3 without the switch", {"/MODE=3"}, image_uuid},
        {"DOS 2 keeps it", {"/DUS:ABC"}, image_uuid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(running, image, c.switches);
        board.update(c.old_dos ? RS_OLD_DOS : 0);
        ASSERT_EQ(board.error(), 0) << board.message();
        const Image out = board.buffer();
        EXPECT_TRUE(std::equal(c.uuid.begin(), c.uuid.end(), out.begin() + UUID_AREA));
        EXPECT_EQ(byte_sum(out, STANDARD_START), byte_sum(image, STANDARD_START));
    }
    // An image without a UUID row keeps its bytes whatever the switch says.
    const Outcome out = update(running, no_uuid_image, {"/MODE=2", "/DUS:ABC"});
    ASSERT_EQ(out.error, 0) << out.message;
    EXPECT_TRUE(std::equal(no_uuid_image.begin() + UUID_AREA,
                           no_uuid_image.begin() + UUID_AREA + 17, out.image.begin() + UUID_AREA));
}

TEST(DmiUpdate, a_running_block_of_version_2_0_gives_nothing) {
    const Image running = dmi_image({.major = 2, .minor = 0, .tag = " old"});
    const Image image = dmi_image({.tag = " new"});
    const Outcome out = update(running, image, {});
    ASSERT_EQ(out.error, 0) << out.message;
    EXPECT_EQ(string_at(out.image, area_of(0x0A)), "F0A new");
    // The switch's digits are never taken for the UUID's bytes.
    const Outcome uuid = update(running, image, {"/MODE=2", "/DUS:ABC"});
    EXPECT_EQ(uuid.error, -43);
    EXPECT_EQ(uuid.message, "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch");
}

TEST(DmiUpdate, refusals_leave_the_part_alone) {
    const Image running = dmi_image({.tag = " old", .oem = {"a", "b"}});
    const Image image = dmi_image({.tag = " new", .oem = {"a", "b"}});
    const Image old_block = dmi_image({.major = 2, .minor = 0, .tag = " new"});
    const Image no_oem_fields =
        dmi_image({.major = 0, .minor = 0, .tag = " new", .block_length = 0x12});
    const Image no_block = ImageBuilder::typical(SIZE).build();
    const std::string too_long(CAPACITY + 1, 'x');
    const struct {
        const char* name;
        const Image& running;
        const Image& image;
        std::vector<std::string> switches;
        ErrorNumber error;
        const char* text;
    } cases[] = {
        {"string too long",
         running,
         image,
         {"/MODE=2", "/DM:" + too_long},
         -38,
         "New DMI string is too large"},
        {"OEM beyond the image's count",
         running,
         image,
         {"/MODE=2", "/DO2:third"},
         -41,
         "No space for the specified DMI OEM string in the BIOS ROM"},
        {"OEM beyond the running count",
         running,
         image,
         {"/DO5:sixth"},
         -41,
         "No space for the specified DMI OEM string in the BIOS ROM"},
        {"OEM in a 0.0 image",
         running,
         no_oem_fields,
         {"/MODE=3", "/DO0:first"},
         -42,
         "DMI OEM strings require BCPDMI 0.1+"},
        {"no block in the image",
         running,
         no_block,
         {"/MODE=2"},
         -43,
         "Could not find BCPDMI block in BIOS ROM file image"},
        {"system string, image 2.0",
         running,
         old_block,
         {"/MODE=2", "/DPS:x"},
         -47,
         "DMI system and chassis strings require BCPDMI 2.1+"},
        {"UUID, running BIOS without one",
         old_block,
         image,
         {"/MODE=2", "/DUS:1"},
         -43,
         "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = update(c.running, c.image, c.switches);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.message, c.text);
    }
    // Without /MODE or a switch, an image without the block is simply left as it is.
    EXPECT_EQ(update(running, no_block, {}).error, 0);
}

TEST(DmiUpdate, the_standard_sum_is_taken_back_through_the_byte_the_image_keeps_for_it) {
    // With the extended header inside the standard range, the rewritten checksum's bytes
    // move the standard sum; a fill of 0xFF bytes over a short string makes its balance
    // byte wrap, so the extended sum moves by a carry too.
    const Image typical = dmi_image({.tag = " new", .layout = Layout::typical});
    const Outcome out = update(typical, typical, {"/MODE=2", "/DMS:", "/CS"});
    ASSERT_EQ(out.error, 0) << out.message;
    EXPECT_TRUE(testing::image_sums_hold_for(out.image));
    EXPECT_NE(out.image[0x0F], typical[0x0F]) << "the last byte before the extended range";

    // An extended sum that was wrong is not mended: its checksum stays as loaded.
    const Image wrong =
        dmi_image({.tag = " new", .layout = Layout::typical, .extended_wrong = true});
    const Outcome kept = update(typical, wrong, {"/MODE=2", "/DMS:"});
    ASSERT_EQ(kept.error, 0) << kept.message;
    constexpr std::uint32_t TYPICAL_CHECKSUM = 0x3DFF4;
    EXPECT_TRUE(std::equal(wrong.begin() + TYPICAL_CHECKSUM, wrong.begin() + TYPICAL_CHECKSUM + 4,
                           kept.image.begin() + TYPICAL_CHECKSUM));
    EXPECT_NE(string_at(kept.image, area_of(0x16)), string_at(wrong, area_of(0x16)));
    EXPECT_EQ(byte_sum(kept.image, 0), byte_sum(wrong, 0));

    // Where that byte is not the standard sum's alone to give, the update is refused.
    for (const Layout layout : {Layout::byte_in_nvs_area, Layout::byte_in_block}) {
        const Image image = dmi_image({.tag = " new", .layout = layout});
        ASSERT_TRUE(testing::image_sums_hold_for(image));
        const Outcome refused = update(image, image, {"/MODE=2", "/DMS:"});
        EXPECT_EQ(refused.error, -45);
        EXPECT_EQ(refused.message,
                  "The DMI strings would break the image checksum; nothing was flashed");
    }
}

TEST(DmiUpdate, an_area_outside_the_image_is_refused_before_any_write) {
    // A data segment of F800 adds 0x8000 to every pointer: a high one then points past
    // the image's end.
    DmiBlock block;
    block.offset = BLOCK;
    block.major = 0;
    block.minor = 1;
    for (const std::uint16_t field : {0x0A, 0x0C, 0x0E, 0x10}) {
        block.strings.push_back({field, area_of(field), CAPACITY, "name"});
    }
    block.oem_table_offset = OEM_TABLE;
    block.oem_strings = {{0, oem_area(0), CAPACITY, "oem"}};
    ImageBuilder builder = ImageBuilder::typical(SIZE);
    SysBlock sys = *builder.sys_block();
    sys.data_segment = 0xF800;
    const Image image = builder.sys(sys).dmi(block).build();
    const struct {
        const char* name;
        std::uint32_t field;
        std::vector<std::string> switches;
        ErrorNumber error;
    } cases[] = {
        {"string area", 0x0C, {"/MODE=3", "/DM:a", "/DP:b"}, -38},
        {"OEM table", 0x14, {"/MODE=3", "/DM:a", "/DO0:c"}, -41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image patched = image;
        patched[BLOCK + c.field] = 0x00;
        patched[BLOCK + c.field + 1] = 0xF0;
        const Outcome out = update(image, patched, c.switches);
        EXPECT_EQ(out.error, c.error);
        // Refused before the first string went in, and nothing past the image either.
        EXPECT_EQ(out.image, patched);
    }
}

TEST(DmiUpdate, pointers_resolve_inside_an_image_buffer_on_any_boundary) {
    // A 0.10 module has no extended-memory buffer: the image lies in a DOS block, on a
    // paragraph only.
    ModuleBuilder module("0.10");
    module.rom_size(SIZE).rom_address(0xC000, 0);
    const Image running = dmi_image({.tag = " old"});
    const Image image = dmi_image({.tag = " new"});
    Board board(running, image, {"/CS"}, module);
    board.update();
    ASSERT_EQ(board.error(), 0) << board.message();
    EXPECT_NE(board.t.program.image.rom_image.base % 0x10000, 0u);
    const Image out = board.buffer();
    EXPECT_EQ(string_at(out, area_of(0x0A)), "F0A old");
    EXPECT_EQ(byte_sum(out, STANDARD_START), byte_sum(image, STANDARD_START));
}

TEST(DmiUpdate, a_large_image_never_takes_the_program_s_memory_for_the_running_bios) {
    // A 1 MB image: searched from 0x00000, the program's own copy of the signature
    // would be found and garbage collected as the machine's strings.
    constexpr std::uint32_t ONE_MB = 0x100000;
    DmiBlock block;
    block.offset = ONE_MB - 0x3000;
    block.major = 0;
    block.minor = 1;
    for (std::uint16_t field : {0x0A, 0x0C, 0x0E, 0x10}) {
        block.strings.push_back(
            {field, block.offset + 0x100 + 0x40u * ((field - 0x0A) / 2) + 1, CAPACITY, "mine"});
    }
    const Image image = ImageBuilder::typical(ONE_MB).dmi(block).build();
    const Image running = ImageBuilder::typical(SIZE).build();  // no block
    ModuleBuilder module = board_module();
    module.rom_size(ONE_MB);
    Board board(running, image, {}, module);
    board.update();
    ASSERT_EQ(board.error(), 0) << board.message();
    EXPECT_EQ(board.buffer(), image);
}

}  // namespace
}  // namespace kerfly
