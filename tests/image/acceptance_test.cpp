// Whether an image may replace the running BIOS, and the address-line swap: on a
// simulated board whose part holds a BIOS (shadowed below 1 MB as POST leaves it) and
// whose drive holds the new image, run through the phases a real run takes first.
#include "image/acceptance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/checklist.h"
#include "environment/environment.h"
#include "ground/platform_module.h"
#include "image/image_load.h"
#include "platform/platform_file.h"
#include "platform/platform_test_support.h"
#include "run/command_line.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using tools::ImageBuilder;
using tools::ModuleBuilder;
using tools::SysBlock;
using How = sim::RunEnd::How;

// 256 KB, so the last 64 KB of the part start at 0x30000 and SYS_OFFSET lies 0xE000 into them.
// Offsets in these tests count from the start of the part, not from an address in the machine.
constexpr std::uint32_t SIZE = 0x40000;
constexpr std::uint32_t SYS_OFFSET = 0x3E000;  // F000:E000 once shadowed

// The defaults keep the part number and place fixed, so two blocks made from dates alone can
// differ in nothing but the date.
SysBlock sys(std::string date, std::string part_number = "KR1-A100",
             std::uint32_t offset = SYS_OFFSET) {
    SysBlock b;
    b.offset = offset;
    b.date = std::move(date);
    b.part_number = std::move(part_number);
    b.extended_start = 0x10;  // as the typical image has it: the two sums need apart bytes
    return b;
}

std::vector<std::uint8_t> image_with(const SysBlock& block) {
    return ImageBuilder::typical(SIZE).sys(block).build();
}

// A board whose part holds `running` and whose drive holds BIOS.ROM = `image`.
struct Board {
    Board(const std::vector<std::uint8_t>& running, const std::vector<std::uint8_t>& image,
          std::vector<std::string> arguments, const ModuleBuilder& module = ModuleBuilder())
        : t(testing::board_with_image(folder, module, running, "BIOS.ROM", image,
                                      std::move(arguments))) {}

    // The run up to the acceptance rules, then the rules; the body's last say.
    sim::RunEnd accept(const std::function<void(Program&)>& after = {}) {
        return t.run([&](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            check_environment(p);
            check_platform_system(p);
            set_swap_mask(p);
            // Taken just before the image load, so a test can tell how many checklist lines the
            // load and the rules moved on together.
            image_line = p.console.checklist_index;
            load_image_from_file(p);
            check_image_acceptance(p);
            if (after) after(p);
        });
    }

    // Must stay declared before `t`: members are built in this order, and the initializer of `t`
    // already uses the folder. It is also destroyed after the machine.
    TemporaryFolder folder;
    TestMachine t;
    std::uint16_t image_line = 0;
};

TEST(ImageAcceptance, each_rule_accepts_and_refuses_against_the_running_bios) {
    // Dates are month/day/year but weigh year first: 01/02/27 passes against 12/16/26 although its
    // month is lower, and 11/30/26 fails although its day is higher. For /PN, KR1-A200 passes
    // against KR1-A100 (the sixth character differs) while KR2-A100 fails (the third does). In
    // TESTxABC the ABC after five characters is matched with the ABC after two in xxABCdef. The
    // last row breaks both rules, and its -48 shows that the date is judged first.
    const struct {
        const char* name;
        SysBlock running;
        SysBlock image;
        std::vector<std::string> switches;
        ErrorNumber error;  // 0: accepted
    } cases[] = {
        {"newer date", sys("12/16/26"), sys("01/02/27"), {"/NOB"}, 0},
        {"equal date", sys("12/16/26"), sys("12/16/26"), {"/NOB"}, 0},
        {"older day", sys("12/16/26"), sys("12/15/26"), {"/NOB"}, -48},
        {"older month", sys("12/16/26"), sys("11/30/26"), {"/NOB"}, -48},
        {"the century turns at 80", sys("12/31/99"), sys("01/01/00"), {"/NOB"}, 0},
        {"79 is 2079", sys("01/01/80"), sys("01/01/79"), {"/NOB"}, 0},
        {"image date unreadable", sys("12/16/26"), sys("xx/16/26"), {"/NOB"}, -48},
        {"running date unreadable", sys("12-16-26"), sys("12/16/26"), {"/NOB"}, -48},
        {"different identity", sys("12/16/26"), sys("12/17/26"), {"/N"}, 0},
        {"same identity", sys("12/16/26"), sys("12/16/26"), {"/N"}, -32},
        {"same part number", sys("12/16/26", "KR1-A100"), sys("01/01/27", "KR1-A200"), {"/PN"}, 0},
        {"other part number",
         sys("12/16/26", "KR1-A100"),
         sys("12/16/26", "KR2-A100"),
         {"/PN"},
         -31},
        {"TEST skips five", sys("12/16/26", "TESTxABC"), sys("12/16/26", "xxABCdef"), {"/PN"}, 0},
        {"DEVEL skips five", sys("12/16/26", "DEVELABC"), sys("12/16/26", "xxABC"), {"/PN"}, 0},
        {"test is not TEST",
         sys("12/16/26", "testxABC"),
         sys("12/16/26", "xxABCdef"),
         {"/PN"},
         -31},
        {"the date before the part number",
         sys("12/16/26", "KR1-A100"),
         sys("12/16/25", "KR2-A100"),
         {"/PN", "/NOB"},
         -48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each row, so no error number or flash contents carry over from the row
        // before.
        Board board(image_with(c.running), image_with(c.image), c.switches);
        const sim::RunEnd end = board.accept();
        EXPECT_EQ(board.t.program.run.fatal_error_number, c.error) << end.message;
        if (c.error == 0) {
            // Error 0 alone does not prove acceptance, since a run that ended some other way could
            // leave it at 0 too.
            EXPECT_EQ(end.how, How::returned) << end.message;
        }
    }
}

TEST(ImageAcceptance, rules_need_a_running_block_and_then_an_image_block) {
    const std::vector<std::uint8_t> bare = ImageBuilder(SIZE).reset_vector(0xF000, 0xE05B).build();
    {
        SCOPED_TRACE("the running BIOS has no BCPSYS: nothing is compared");
        // The image has no block either, yet the run returns instead of giving -30: the missing
        // running block settles the matter before the image is looked at.
        Board board(bare, bare, {"/N", "/PN", "/NOB"});
        EXPECT_EQ(board.accept().how, How::returned);
    }
    {
        SCOPED_TRACE("the image has none");
        Board board(image_with(sys("12/16/26")), bare, {"/PN"});
        board.accept();
        EXPECT_EQ(board.t.program.run.fatal_error_number, -30);
    }
    {
        SCOPED_TRACE("no rule given: nothing looked at");
        // The same two images as in the -30 case; only the switch differs.
        Board board(image_with(sys("12/16/26")), bare, {"/V"});
        EXPECT_EQ(board.accept().how, How::returned);
    }
}

TEST(ImageAcceptance, finds_the_running_block_in_the_lower_bios_segment_when_it_is_there) {
    // A running BIOS with its block at E000:E000 (part offset 0x2E000) and a different
    // one at F000:E000: only the lower one counts.
    const std::vector<std::uint8_t> running =
        ImageBuilder::typical(SIZE).sys(sys("12/16/26", "KR1-A100", 0x2E000)).build();
    std::vector<std::uint8_t> image = image_with(sys("12/16/26"));
    // Equal dates pass /NOB, so the run gets as far as the lambda that reads the base.
    Board board(running, image, {"/NOB"});
    LinearAddress base = 0;
    board.accept([&](Program& p) { base = system_rom_base(p); });
    EXPECT_EQ(base, 0xE0000u);

    // Here the block is at part offset 0x3E000, which is F000:E000. A lambda that never ran would
    // leave 0xE0000 from the first board, and the check would fail.
    Board plain(image, image, {"/NOB"});
    plain.accept([&](Program& p) { base = system_rom_base(p); });
    EXPECT_EQ(base, 0xF0000u);
}

TEST(ImageAcceptance, same_identity_under_mode_2_flashes_the_running_bios_back) {
    std::vector<std::uint8_t> running = image_with(sys("12/16/26"));
    // Same block, other bytes elsewhere: the buffer must end up holding the part's.
    std::vector<std::uint8_t> image = running;
    // Offset 0x100 is far from the block at 0x3E000, so the identity still matches while the two
    // images differ in one byte. That byte is what lets the buffer comparison tell the part's
    // contents from the file's.
    image[0x100] ^= 0x5A;
    Board board(running, image, {"/N", "/MODE=2"});
    std::vector<std::uint8_t> buffer(SIZE);
    std::uint16_t line = 0;
    const sim::RunEnd end = board.accept([&](Program& p) {
        p.hw.read_block(p.image.rom_image.base, buffer);
        line = p.console.checklist_index - board.image_line;
        // The switch asked for mode 2; by the end of the rules the mode is the character '1'.
        EXPECT_EQ(p.run.update_mode, '1');
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(buffer, running);
    // Stepped back to the image line, which the system load then used and left.
    EXPECT_EQ(line, 1);
}

// The marker positions match the expected masks: 0x2C100 with bit 0x10000 flipped and 0x1C100 with
// bit 0x20000 flipped both give 0x3C100, inside the top 64 KB.
TEST(SwapMask, switch_module_mask_and_detection_in_their_order) {
    ModuleBuilder masked;
    masked.u32(module_field::MODULE_SWAP_MASK, 0x20000);
    ModuleBuilder detecting;
    detecting.options(OPT_SWAP);
    // The part's "BCPFCP" 64 KB below the top: the window under the top 64 KB holds it.
    std::vector<std::uint8_t> part = ImageBuilder(SIZE).text(0x2C100, "BCPFCP").build();
    std::vector<std::uint8_t> part_128k = ImageBuilder(SIZE).text(0x1C100, "BCPFCP").build();
    // Holds no marker, so it also serves as the running part of the row with nothing to detect,
    // where the mask is 0 but the option stays set.
    const std::vector<std::uint8_t> image = ImageBuilder(SIZE).build();
    const struct {
        const char* name;
        // Refers to the builders and parts above, which must outlive the table.
        const ModuleBuilder& module;
        const std::vector<std::uint8_t>& running;
        std::vector<std::string> switches;
        std::uint32_t mask;
        bool swap_option;
    } cases[] = {
        {"module mask", masked, part, {}, 0x20000, false},
        {"/SWAP=NO", masked, part, {"/SWAP=NO"}, 0, false},
        {"-swap = no", masked, part, {"-swap = no"}, 0, false},
        {"/SWAP=YES changes nothing", masked, part, {"/SWAP=YES"}, 0x20000, false},
        {"detected at 64 KB", detecting, part, {}, 0x10000, true},
        {"detected at 128 KB", detecting, part_128k, {}, 0x20000, true},
        {"nothing to detect", detecting, image, {}, 0, true},
        {"/SWAP=NO stops detection", detecting, part, {"/SWAP=NO"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row gives an acceptance rule, so these images pass without a BCPSYS block.
        Board board(c.running, image, c.switches, c.module);
        board.accept();
        EXPECT_EQ(board.t.program.image.swap_mask, c.mask);
        // /SWAP=NO also clears the option the module had set, whereas a detection that finds
        // nothing leaves it on.
        EXPECT_EQ((board.t.program.run.options & OPT_SWAP) != 0, c.swap_option);
    }
}

TEST(SwapMask, is_looked_for_only_in_windows_at_or_above_the_lowest_block) {
    // The part's whole 256 KB are in the table; the 256 KB window lies under it.
    std::vector<std::uint8_t> part = ImageBuilder(SIZE).text(0x0100, "BCPFCP").build();
    ModuleBuilder detecting;
    detecting.options(OPT_SWAP);
    Board board(part, part, {}, detecting);
    // Starts at 1 so that the expected 0 can only come from the call.
    std::uint32_t found = 1;
    board.accept([&](Program& p) { found = detect_swap_mask(p); });
    EXPECT_EQ(found, 0u);
}

TEST(SwapMask, a_switch_inside_a_response_file_does_not_count) {
    ModuleBuilder masked;
    masked.u32(module_field::MODULE_SWAP_MASK, 0x20000);
    const std::vector<std::uint8_t> image = ImageBuilder(SIZE).build();
    Board board(image, image, {"@ARGS.TXT"}, masked);
    // Written after the board exists, because the folder belongs to it, and before the run that
    // parses the command line.
    testing::write_file_bytes(board.folder / "ARGS.TXT", "/SWAP=NO\r\n");
    board.accept();
    // Given directly, the same switch brings this module mask down to 0.
    EXPECT_EQ(board.t.program.image.swap_mask, 0x20000u);
}

}  // namespace
}  // namespace kerfly
