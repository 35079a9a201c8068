// Whole runs up to the image phases' end on a simulated board: a board module, a part
// holding the running BIOS, a new image on drive C:. Whatever is refused is refused
// before the part sees a single write cycle; an accepted image gets as far as this
// the part, which then holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/board/vga.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/image_sums.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using tools::ImageBuilder;
using tools::ModuleBuilder;
using tools::Sum;
using tools::SysBlock;
using How = sim::RunEnd::How;

// The part and both images are this size, 256 KB. The last-byte offset is 0x3FFFF, so the block
// offsets used in image() all fall in the top 64 KB.
constexpr std::uint32_t SIZE = 0x40000;
// buffer() reads from this fixed address, so a Board given a module that loads the image elsewhere
// would compare the wrong memory.
constexpr LinearAddress IMAGE_BUFFER = 0x200000;  // the module builder's default

// Calls that differ only in the date give images that differ in version but share the part number
// and DMI strings. The tests rely on this to make a same, older or newer BIOS by date alone.
std::vector<std::uint8_t> image(const std::string& date = "12/16/26",
                                const std::string& part_number = "KR1-A100") {
    SysBlock sys;
    sys.offset = 0x3E000;
    sys.date = date;
    sys.part_number = part_number;
    sys.extended_start = 0x10;  // as the typical image has it
    // /MODE needs a DMI block in the image; the running BIOS's strings, the same as the
    // image's, go back in unchanged.
    tools::DmiBlock dmi;
    dmi.offset = 0x3D000;
    dmi.major = 0;
    dmi.minor = 1;
    dmi.strings = {{0x0A, 0x3D101, 32, "Kerfly Labs"},
                   {0x0C, 0x3D141, 32, "REF-1"},
                   {0x0E, 0x3D181, 32, "1.0"},
                   {0x10, 0x3D1C1, 32, "KF-000417"}};
    return ImageBuilder::typical(SIZE).sys(sys).dmi(dmi).build();
}

// The builder's module, reading the part's IDs where the part is.
ModuleBuilder board_module() {
    ModuleBuilder m;
    // 0xFFFC0000 is 4 GB less 0x40000, the first byte of a 256 KB part that ends at the top of the
    // address space. Another SIZE would need other addresses here.
    m.id_addresses(0xFFFC0000, 0xFFFC0001);
    return m;
}

// Records what happens during a run, because screens are overwritten and can't be read back
// afterwards. It registers its own address with the machine, so the machine must outlive it and it
// must stay where it was built.
struct Observer : sim::MachineEvents {
    explicit Observer(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~Observer() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        // One screen is kept for each key event, so a message box that a later screen covers can
        // still be found.
        screens.push_back(machine.vga().screen_lines());
    }
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        flash_commands.emplace_back(c.command);
    }
    void dos_call(std::uint64_t, const std::string& what) override { dos.push_back(what); }
    void board_call(std::uint64_t, const sim::BoardCall& call) override {
        if (call.procedure == "platform_init") at_start = machine.vga().screen_lines();
    }
    bool shown_at_start(const std::string& text) const {
        return std::any_of(at_start.begin(), at_start.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    // Looks through every screen kept at a key, line by line. Text that wraps onto a second line,
    // or that was gone before a key came, is not found.
    bool shown(const std::string& text) const {
        return std::any_of(screens.begin(), screens.end(), [&](const auto& screen) {
            return std::any_of(screen.begin(), screen.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        });
    }
    bool opened(const std::string& name) const {
        return std::any_of(dos.begin(), dos.end(),
                           [&](const std::string& c) { return c.starts_with("open " + name); });
    }
    sim::Machine& machine;
    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> at_start;  // when the board's start procedure was called
    std::vector<std::string> flash_commands;
    std::vector<std::string> dos;
};

struct Board {
    Board(const std::vector<std::uint8_t>& running, const std::vector<std::uint8_t>& new_image,
          std::vector<std::string> arguments, const ModuleBuilder& module = board_module())
        : t(testing::board_with_image(folder, module, running, "NEW.ROM", new_image,
                                      std::move(arguments))),
          seen(t.machine) {}

    sim::RunEnd run() {
        return testing::traced_run(t, [](Program& p) { run_flash_update(p); });
    }
    ErrorNumber error() const { return t.program.run.fatal_error_number; }
    const std::vector<std::uint8_t>& part() {
        return t.machine.flash_sockets().at(0)->part().cells();
    }
    std::vector<std::uint8_t> buffer() {
        std::vector<std::uint8_t> bytes(SIZE);
        t.machine.bus().peek_block(IMAGE_BUFFER, bytes);
        return bytes;
    }
    // The codes in this order, others allowed between them.
    bool posted_in_order(const std::vector<int>& expected) const {
        const std::vector<int> posted = testing::posted_codes(t.machine);
        auto at = posted.begin();
        for (const int code : expected) {
            at = std::find(at, posted.end(), code);
            if (at == posted.end()) return false;
            ++at;
        }
        return true;
    }

    // The order of these members matters: the machine is built from the folder, and the observer
    // from the machine. Destruction runs backwards, so the observer detaches while the machine
    // still exists.
    TemporaryFolder folder;
    TestMachine t;
    Observer seen;
};

TEST(ImageRun, a_refused_image_ends_the_run_before_the_part_sees_a_write) {
    // The cases' dates are set against this one: 12/16/26 is the same BIOS and 12/15/26 is a day
    // older.
    const std::vector<std::uint8_t> running = image("12/16/26");
    const struct {
        const char* name;
        std::vector<std::uint8_t> new_image;
        std::vector<std::string> switches;
        ErrorNumber error;
        const char* text;
    } cases[] = {
        {"standard sum",
         ImageBuilder::typical(SIZE).wrong(Sum::standard).build(),
         {"/CS"},
         -45,
         "BIOS ROM file may be corrupt (checksum not zero)"},
        {"extended sum",
         ImageBuilder::typical(SIZE).wrong(Sum::extended).build(),
         {"/CS"},
         -45,
         "BIOS ROM file may be corrupt (Extended checksum not zero)"},
        {"no BCPSYS under /CS",
         ImageBuilder(SIZE).build(),
         {"/CS"},
         -30,
         "Could not find BCPSYS block in BIOS ROM file image"},
        {"short file",
         std::vector<std::uint8_t>(SIZE - 1, 0xFF),
         {},
         -24,
         "Read failed on BIOS ROM image file"},
        {"same BIOS",
         image("12/16/26"),
         {"/N"},
         -32,
         "File does not contain different version of BIOS ROM image"},
        {"older BIOS",
         image("12/15/26"),
         {"/NOB"},
         -48,
         "BIOS.ROM is older than the current BIOS ROM image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so no part contents, screens or codes carry over from the one
        // before.
        Board board(running, c.new_image, c.switches);
        const sim::RunEnd end = board.run();
        // Flat mode by then: the box waits for a key and the machine restarts.
        EXPECT_EQ(end.how, How::reset) << end.message;
        EXPECT_EQ(board.error(), c.error);
        EXPECT_TRUE(board.seen.shown(c.text));
        // A checkpoint is one byte, so a negative error appears as its low byte: -45 gives 0xD3
        // and -32 gives 0xE0.
        const int code = c.error & 0xFF;
        EXPECT_TRUE(board.posted_in_order({0x01, 0x00, 0x03, 0x05, 0x09, 0x0A, code}));
        // No command of any kind may be recorded, not just no program or erase. The comparison of
        // the cells then confirms that the contents did not change either.
        EXPECT_TRUE(board.seen.flash_commands.empty());
        EXPECT_EQ(board.part(), running);
    }
}

TEST(ImageRun, an_accepted_image_is_loaded_checked_and_flashed) {
    const std::vector<std::uint8_t> running = image("12/16/26");
    // Newer by its year although its month is smaller. A plain text comparison would put
    // "01/05/27" before "12/16/26", and /NOB would then refuse it.
    const std::vector<std::uint8_t> newer = image("01/05/27");
    // Each switch is tried alone, then all together, and the empty set covers a run with none. The
    // two images share a part number, so /PN has no difference to object to.
    const std::vector<std::vector<std::string>> switch_sets = {
        {}, {"/CS"}, {"/N"}, {"/PN"}, {"/NOB"}, {"/CS", "/N", "/PN", "/NOB"}};
    for (const auto& switches : switch_sets) {
        SCOPED_TRACE(::testing::PrintToString(switches));
        Board board(running, newer, switches);
        const sim::RunEnd end = board.run();
        EXPECT_EQ(end.how, How::reset) << end.message;
        EXPECT_EQ(board.error(), 0);
        EXPECT_TRUE(board.seen.shown("Flash memory has been successfully programmed"));
        // Looked for on the screen kept at the platform_init call, not among the key screens.
        EXPECT_TRUE(board.seen.shown_at_start("New BIOS  Date, Time, Part Number:  01/05/27"));
        EXPECT_TRUE(board.posted_in_order({0x01, 0x00, 0x03, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                           0x0E, 0x0F, 0x16, 0x17, 0x18, 0x19, 0x1D, 0x1E, 0xFF}));
        // Exact equality holds because the running BIOS's DMI strings match the image's. Different
        // strings would be carried into the buffer and the part, and both comparisons would fail.
        EXPECT_EQ(board.buffer(), newer);
        EXPECT_EQ(board.part(), newer);
    }
}

TEST(ImageRun, mode_1_takes_the_image_from_the_part_and_never_opens_the_file) {
    const std::vector<std::uint8_t> running = image("12/16/26");
    // The file on the disk has another date, so the comparisons below can tell which source was
    // used. /N does not refuse this run even though the image is the running BIOS itself.
    Board board(running, image("01/05/27"), {"/MODE=1", "/N", "/CS"});
    const sim::RunEnd end = board.run();
    EXPECT_EQ(board.error(), 0) << end.message;
    EXPECT_EQ(board.part(), running);
    EXPECT_FALSE(board.seen.opened("NEW.ROM"));
    EXPECT_EQ(board.buffer(), running);
    // Four blocks of 64 KB, each a checkpoint.
    EXPECT_TRUE(board.posted_in_order({0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_FALSE(board.seen.shown_at_start("New BIOS  Date"));
}

TEST(ImageRun, mode_2_with_the_same_bios_flashes_the_running_one_back) {
    const std::vector<std::uint8_t> running = image("12/16/26");
    std::vector<std::uint8_t> same = running;
    // Flipping this byte makes the file differ from the running BIOS while its version stays
    // equal. Had the file been flashed, offset 0x1000 would show it in both the buffer and the
    // part.
    same[0x1000] ^= 0xFF;  // outside the block: /N sees the same version
    Board board(running, same, {"/MODE=2", "/N"});
    const sim::RunEnd end = board.run();
    // The same version under /N ends with error -32 in the refusal test, but with /MODE=2 the run
    // succeeds using the running BIOS's bytes.
    EXPECT_EQ(board.error(), 0) << end.message;
    EXPECT_EQ(board.buffer(), running);
    EXPECT_EQ(board.part(), running);
}

// A typical image (the layout `kerfly_image --typical` gives: the extended header inside
// the standard range) whose "BCPDMI" 2.11 has every string area, one OEM string and the
// UUID; the board's maker and serial number name it.
constexpr std::uint32_t DMI_AREAS = 0x3D100;
constexpr std::uint32_t DMI_AREAS_END = 0x3DC11;
constexpr std::uint32_t MAKER = 0x3D101;
constexpr std::uint32_t SERIAL = 0x3D2C1;
constexpr std::uint32_t OEM = 0x3D901;
constexpr std::uint32_t UUID = 0x3DC00;

ImageBuilder dmi_image(const std::string& date, const std::string& maker, const std::string& serial,
                       std::uint8_t uuid_byte) {
    SysBlock sys;
    sys.offset = 0x3E000;
    sys.date = date;
    sys.extended_start = 0x10;
    tools::DmiBlock dmi;
    dmi.offset = 0x3D000;
    dmi.major = 2;
    dmi.minor = 11;
    constexpr std::array<std::uint16_t, 12> FIELDS = {0x0A, 0x0C, 0x0E, 0x10, 0x16, 0x18,
                                                      0x1A, 0x1C, 0x1E, 0x20, 0x22, 0x24};
    for (std::uint32_t k = 0; k < FIELDS.size(); ++k) {
        const std::uint32_t area = MAKER + 0x40 * k;
        dmi.strings.push_back({FIELDS[k], area, 32,
                               area == MAKER    ? maker
                               : area == SERIAL ? serial
                                                : "To Be Filled By O.E.M."});
    }
    dmi.oem_table_offset = 0x3D800;
    dmi.oem_strings = {{0, OEM, 32, maker + " OEM"}};
    dmi.uuid_offset = UUID;
    dmi.uuid.fill(uuid_byte);
    return ImageBuilder::typical(SIZE).sys(sys).dmi(dmi);
}

std::string c_string(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at));
}

TEST(ImageRun, a_plain_update_of_a_typical_image_takes_the_board_s_strings_with_every_sum_right) {
    const std::vector<std::uint8_t> running =
        dmi_image("12/16/26", "Kerfly Labs", "KF-000417", 0x17).build();
    const std::vector<std::uint8_t> newer =
        dmi_image("01/05/27", "To Be Filled By O.E.M.", "To Be Filled By O.E.M.", 0xFF).build();
    for (const std::vector<std::string>& switches : {std::vector<std::string>{}, {"/CS"}}) {
        SCOPED_TRACE(::testing::PrintToString(switches));
        Board board(running, newer, switches);
        const sim::RunEnd end = board.run();
        ASSERT_EQ(board.error(), 0) << board.t.program.run.fatal.message_text.data();
        EXPECT_EQ(end.how, How::reset) << end.message;
        const std::vector<std::uint8_t>& part = board.part();
        for (const std::uint32_t at : {MAKER, SERIAL, OEM}) {
            EXPECT_EQ(c_string(part, at), c_string(running, at));
        }
        EXPECT_TRUE(
            std::equal(part.begin() + UUID, part.begin() + UUID + 16, running.begin() + UUID));
        EXPECT_TRUE(testing::image_sums_hold_for(part));
        // Beside the strings only the extended checksum and the byte the image keeps for
        // balancing its standard sum (the last before the extended range) may move.
        const auto outside = [](std::vector<std::uint8_t> bytes) {
            std::fill(bytes.begin() + DMI_AREAS, bytes.begin() + DMI_AREAS_END, 0);
            std::fill_n(bytes.begin() + 0x3DFF4, 4, 0);
            bytes[0x0F] = 0;
            return bytes;
        };
        EXPECT_TRUE(outside(part) == outside(newer));
    }
}

TEST(ImageRun, an_update_that_changes_no_string_leaves_the_image_exactly_as_loaded) {
    // Even an image whose extended sum is off, flashed without /CS: a rewrite of its
    // checksum would hide the fault.
    const std::vector<std::uint8_t> running =
        dmi_image("12/16/26", "Kerfly Labs", "KF-000417", 0x17).build();
    for (const bool wrong : {false, true}) {
        SCOPED_TRACE(wrong ? "extended sum off" : "sums right");
        ImageBuilder builder = dmi_image("01/05/27", "Kerfly Labs", "KF-000417", 0x17);
        if (wrong) builder.wrong(Sum::extended);
        const std::vector<std::uint8_t> newer = builder.build();
        Board board(running, newer, {});
        const sim::RunEnd end = board.run();
        ASSERT_EQ(board.error(), 0) << board.t.program.run.fatal.message_text.data();
        EXPECT_EQ(end.how, How::reset) << end.message;
        EXPECT_TRUE(board.part() == newer);
    }
}

}  // namespace
}  // namespace kerfly
