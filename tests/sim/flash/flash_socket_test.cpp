// Flash parts as the machine description wires them: decoding at the top of 4 GB and
// below 1 MB, the chipset's control lines, the contents file, power loss, and the
// commands the parts report.
#include "sim/flash/flash_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "sim/board/chipset.h"
#include "sim/config/built_in_modules.h"
#include "sim/config/saved_file.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly::sim {
namespace {

constexpr std::uint32_t KB = 1024;
constexpr std::uint32_t PART_SIZE = 256 * KB;  // AMD 29F002T
// Unsigned arithmetic wraps here: 0x100000000 - 0x40000 = 0xFFFC0000, the start address that puts
// the last byte of a 256 KB part at 0xFFFFFFFF.
constexpr std::uint32_t TOP_BASE = 0u - PART_SIZE;
constexpr std::uint16_t CONTROL_PORT = 0x00E8;

// Writes are open from power-on, so a test about something else need not set the control register
// first. The test of the chipset line overrides write_enable.
FlashConfig am29f002t() {
    FlashConfig f;
    f.part = "AMD 29F002T";
    f.write_enable = BoardLine::on;
    return f;
}

MachineConfig board(const FlashConfig& flash) {
    MachineConfig c;
    c.flash = {flash};
    return c;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& file) {
    const std::string bytes = testing::read_file_bytes(file);
    return {bytes.begin(), bytes.end()};
}

// The Am29F002T's own command sequences (555/2AA unlock).
struct Am29F002T {
    Machine& m;
    std::uint32_t base = TOP_BASE;
    // Leaves the part waiting for what the command needs next: a data write after 0xA0, a second
    // unlock after 0x80, identifier reads after 0x90. The caller must supply it before doing
    // anything else.
    void unlock(std::uint8_t command) {
        m.write8(base + 0x555, 0xAA);
        m.write8(base + 0x2AA, 0x55);
        m.write8(base + 0x555, command);
    }
    // Needs writes to reach the part and the operation to succeed, because the poll has no limit.
    // With writes closed an erased cell keeps reading 0xFF, and 0xFF ^ 0x5A has bit 7 set on each
    // pass.
    void program(std::uint32_t offset, std::uint8_t value) {
        unlock(0xA0);
        m.write8(base + offset, value);
        // A busy part answers with bit 7 inverted from the data. For 0x5A that bit reads 1 and the
        // XOR keeps 0x80; once the cell holds 0x5A the XOR is 0 and the loop ends.
        while ((m.read8(base + offset) ^ value) & 0x80) {
        }
    }
    // 0x80 only arms the erase. A second unlock pair must follow, and then the address of the 0x30
    // write picks the sector; an offset anywhere inside it will do, such as PART_SIZE - 1 for the
    // top one.
    void erase_sector(std::uint32_t offset) {
        unlock(0x80);
        m.write8(base + 0x555, 0xAA);
        m.write8(base + 0x2AA, 0x55);
        m.write8(base + offset, 0x30);
        while ((m.read8(base + offset) & 0x80) == 0) {
        }
    }
    // If writes are blocked, the part never enters identifier mode and the same two reads return
    // array data, so the result also tells whether commands get through. The final 0xF0 must come
    // after both reads, as it puts the array back on the bus.
    std::pair<std::uint8_t, std::uint8_t> ids() {
        unlock(0x90);
        const std::pair ids{m.read8(base), m.read8(base + 1)};
        m.write8(base, 0xF0);
        return ids;
    }
};

TEST(FlashSocket, writes_reach_the_part_only_while_the_chipset_opens_them) {
    FlashConfig f = am29f002t();
    f.write_enable = BoardLine::chipset;
    testing::TestMachine t(board(f));
    enter_flat_mode(t.program);
    Am29F002T part{t.machine};
    EXPECT_EQ(part.ids(), (std::pair<std::uint8_t, std::uint8_t>{0xFF, 0xFF}));  // array data

    // 0xF0 adds high bits that the register does not keep: the read back returns the enable bit
    // alone.
    t.machine.out8(CONTROL_PORT, Chipset::FLASH_WRITE_ENABLE | 0xF0);
    EXPECT_EQ(t.machine.in8(CONTROL_PORT), Chipset::FLASH_WRITE_ENABLE);
    EXPECT_EQ(part.ids(), (std::pair<std::uint8_t, std::uint8_t>{0x01, 0xB0}));
    part.program(0x100, 0x5A);

    t.machine.out8(CONTROL_PORT, 0);
    // These are the raw cycles of a program, not part.program, whose poll would wait without end
    // for a 0x00 that the closed line keeps out.
    part.unlock(0xA0);
    t.machine.write8(TOP_BASE + 0x101, 0x00);
    EXPECT_EQ(t.machine.read8(TOP_BASE + 0x100), 0x5A);
    EXPECT_EQ(t.machine.read8(TOP_BASE + 0x101), 0xFF);
}

TEST(FlashSocket, vpp_and_boot_block_lines_follow_the_chipset_register) {
    FlashConfig twelve_volt;
    twelve_volt.part = "AMD 28F010A";
    twelve_volt.write_enable = BoardLine::on;
    testing::TestMachine t(board(twelve_volt));
    enter_flat_mode(t.program);
    const std::uint32_t base = 0u - 128 * KB;
    // Returns what the array holds after one attempt, whether or not it took effect. A fixed 1 ms
    // of virtual time passes instead of a poll, since without 12 V there may be no operation to
    // wait for.
    const auto program = [&](std::uint32_t offset, std::uint8_t value) {
        t.machine.write8(base + offset, 0x10);  // Am28F010A program setup
        t.machine.write8(base + offset, value);
        t.machine.clock().advance(1'000'000);
        t.machine.write8(base, 0x00);  // back to read
        return t.machine.read8(base + offset);
    };
    EXPECT_EQ(program(0x20, 0x12), 0xFF) << "without 12 V the part is an EPROM";
    t.machine.out8(CONTROL_PORT, Chipset::FLASH_VPP_12V);
    EXPECT_EQ(program(0x20, 0x12), 0x12);
    auto& socket = *t.machine.flash_sockets().front();
    // Each write replaces the whole register. Setting only the boot block bit therefore takes the
    // 12 V bit away, and the part's VPP drops with it.
    t.machine.out8(CONTROL_PORT, Chipset::FLASH_BOOT_BLOCK_UNLOCK);
    EXPECT_FALSE(socket.part().vpp());

    FlashConfig fixed = twelve_volt;
    fixed.vpp = BoardLine::on;
    testing::TestMachine always(board(fixed));
    EXPECT_TRUE(always.machine.flash_sockets().front()->part().vpp());
}

TEST(FlashSocket, the_legacy_window_is_the_part_itself_and_otherwise_a_copy_taken_at_power_on) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "bios-copy.bin";
    std::vector<std::uint8_t> image(PART_SIZE);
    // The pattern must differ from 0xFF where the erase is checked: offset 0x3FFF0 gets 0xF0 * 7 =
    // 0x690, cut to 0x90, so the original byte and an erased one can be told apart.
    for (std::uint32_t i = 0; i < PART_SIZE; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    testing::write_file_bytes(file, std::string(image.begin(), image.end()));

    for (const bool legacy : {false, true}) {
        FlashConfig f = am29f002t();
        f.contents_file = file;
        f.legacy = legacy;
        testing::TestMachine t(board(f));
        enter_flat_mode(t.program);
        // The window at 0xE0000 shows the top 128 KB of the part. Address 0xFFFF0 is 0x1FFF0 into
        // it, which is part offset 0x20000 + 0x1FFF0 = 0x3FFF0, or PART_SIZE - 16.
        const std::uint32_t reset_vector = PART_SIZE - 16;
        EXPECT_EQ(t.machine.read8(0xFFFF0), image[reset_vector]) << legacy;
        EXPECT_EQ(t.machine.read8(0xE0000), image[PART_SIZE - 128 * KB]) << legacy;
        // The erase goes through the addresses at the top of 4 GB. A window that is the part then
        // shows 0xFF at the reset vector, while a copy keeps the old byte.
        Am29F002T{t.machine}.erase_sector(PART_SIZE - 1);
        EXPECT_EQ(t.machine.read8(0xFFFF0), legacy ? 0xFF : image[reset_vector]) << legacy;
    }
}

// The one test of the whole path to a BIOS part: mapped at the top of 4 GB by the
// machine's description, reached by the program after the utility's own switch to flat
// mode, every cycle a Hardware bus cycle.
TEST(FlashSocket, the_program_in_flat_mode_identifies_and_programs_a_part_at_the_top_of_4gb) {
    FlashConfig f;
    f.part = "Intel 28F001 BX-T";
    f.write_enable = BoardLine::on;
    f.vpp = BoardLine::on;
    testing::TestMachine t(board(f));
    const std::uint32_t base = 0u - 128 * KB;
    const RunEnd end = t.run([&](Program& p) {
        // The part starts at 0xFFFE0000, far above what real mode reaches, so the switch has to
        // come before the first cycle.
        enter_flat_mode(p);
        p.hw.write8(base, 0x90);  // read identifier
        EXPECT_EQ(p.hw.read8(base), 0x89);
        EXPECT_EQ(p.hw.read8(base + 1), 0x94);
        p.hw.write8(base + 0x100, 0x40);  // program setup
        p.hw.write8(base + 0x100, 0x5A);
        // After the program command reads return the status register, whose bit 7 rises when the
        // byte is done. The data can be read only after the array is asked for again.
        while ((p.hw.read8(base + 0x100) & 0x80) == 0) {
        }
        p.hw.write8(base, 0xFF);  // read array
        EXPECT_EQ(p.hw.read8(base + 0x100), 0x5A);
    });
    EXPECT_EQ(end.how, RunEnd::How::returned) << end.message;
}

// 28F400BX-T: program setup 40h at the word's address, then the data word in one 16-bit
// write, status read as a byte after 70h. A byte-wide socket splits the word write into
// two byte cycles and the part, busy after the first, drops the second; a 16-bit socket
// gives it the word in one cycle, which the part programs whole.
TEST(FlashSocket, a_word_write_reaches_an_x16_part_whole_only_on_a_16_bit_socket) {
    for (const std::uint8_t width : {std::uint8_t{8}, std::uint8_t{16}}) {
        FlashConfig f;
        f.part = "Intel 28F400 BX-T";
        f.write_enable = BoardLine::on;
        f.vpp = BoardLine::on;
        f.data_width = width;
        testing::TestMachine t(board(f));
        enter_flat_mode(t.program);
        Machine& m = t.machine;
        const std::uint32_t base = 0u - 512 * KB;
        const std::uint32_t word = base + 0x1000;

        m.write8(base, 0x90);
        EXPECT_EQ(m.read8(base), 0x89) << int{width};
        EXPECT_EQ(m.read8(base + 2), 0x70) << int{width};
        // The clock moves by one bus_cycle_ns for each cycle, so elapsed time counts cycles: 16 /
        // width is 2 on the 8-bit socket and 1 on the 16-bit one.
        const std::uint64_t before = m.clock().now();
        EXPECT_EQ(m.read16(base + 2), 0x4470) << int{width};
        EXPECT_EQ(m.clock().now() - before, std::uint64_t{f.bus_cycle_ns} * (16 / width))
            << "two byte cycles on 8 bits, one word cycle on 16";

        m.write8(base, 0xFF);
        m.write8(word, 0x40);
        // On 8 bits the low byte 0x34 goes first and starts the program, and 0x12 comes while the
        // part is busy. The high cell stays at 0xFF, so the word ends as 0xFF34.
        m.write16(word, 0x1234);
        m.write8(word, 0x70);
        while ((m.read8(word) & 0x80) == 0) {
        }
        // The dropped byte raises no error bit. The status is the same on both sockets, and only
        // reading the word back shows the loss.
        EXPECT_EQ(m.read8(word) & 0x3A, 0) << "no error bits";
        m.write8(word, 0xFF);
        EXPECT_EQ(m.read16(word), width == 16 ? 0x1234 : 0xFF34) << int{width};
    }
}

TEST(FlashSocket, a_16_bit_socket_takes_only_a_part_with_a_word_mode) {
    FlashConfig f = am29f002t();
    f.data_width = 16;
    // The mismatch is found while the machine is being built, so no bus cycle is needed to provoke
    // it.
    EXPECT_THROW(Machine{board(f)}, ConfigError);
}

TEST(FlashSocket, contents_survive_the_run_and_a_failed_save_leaves_the_old_file_whole) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "contents.bin";
    {
        FlashConfig f = am29f002t();
        f.contents_file = file;
        testing::TestMachine t(board(f));
        enter_flat_mode(t.program);
        Am29F002T{t.machine}.program(0x1234, 0xA5);
        t.machine.save_state();
    }
    std::vector<std::uint8_t> saved = file_bytes(file);
    // An ASSERT, because the indexing below would run past the end of a shorter file.
    ASSERT_EQ(saved.size(), PART_SIZE) << "a missing file starts the part erased";
    EXPECT_EQ(saved[0x1234], 0xA5);
    EXPECT_EQ(saved[0x1235], 0xFF);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    FlashConfig f = am29f002t();
    f.contents_file = file;
    testing::TestMachine again(board(f));
    enter_flat_mode(again.program);
    EXPECT_EQ(again.machine.read8(TOP_BASE + 0x1234), 0xA5);
    Am29F002T{again.machine}.program(0x1235, 0x00);
    // A directory under the temporary name makes the save fail. The last check compares the whole
    // file with the earlier save, so offset 0x1235 must still be 0xFF on disk although the part
    // now holds 0x00 there.
    std::filesystem::create_directories(file.string() + ".tmp");  // the save cannot be written
    EXPECT_THROW(again.machine.save_state(), SaveError);
    EXPECT_EQ(file_bytes(file), saved);
}

TEST(FlashSocket, a_contents_file_of_another_size_is_refused) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "short.bin";
    testing::write_file_bytes(file, "too short");
    FlashConfig f = am29f002t();
    f.contents_file = file;
    // The message matters as well as the type, so the exception is caught by hand. "too short" has
    // 9 characters, and 256 * 1024 = 262144.
    try {
        Machine m(board(f));
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(e.message.find("holds 9 bytes, the AMD 29F002T has 262144"), std::string::npos)
            << e.message;
    }
}

// The part holds its contents file when there is one; until the file is written, its
// initial contents, which the run never changes.
TEST(FlashSocket, initial_contents_fill_the_part_until_its_contents_file_exists) {
    const testing::TemporaryFolder folder;
    const auto factory = folder / "factory.bin";
    std::vector<std::uint8_t> image(PART_SIZE);
    for (std::uint32_t i = 0; i < PART_SIZE; ++i) image[i] = static_cast<std::uint8_t>(i * 13);
    testing::write_file_bytes(factory, std::string(image.begin(), image.end()));
    const std::span<const std::uint8_t> current = built_in_file("ref/CURRENT.ROM");
    ASSERT_EQ(current.size(), PART_SIZE);

    const struct {
        const char* what;
        std::filesystem::path initial_contents;
        std::string initial_built_in;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"a host file", factory, "", image},
        {"a built-in file", "", "ref/CURRENT.ROM", {current.begin(), current.end()}},
        {"nothing", "", "", std::vector<std::uint8_t>(PART_SIZE, 0xFF)},
    };
    for (const auto& c : cases) {
        // Each case keeps its own file. A shared one, saved by the first case, would become the
        // contents of the next and hide its initial contents.
        const auto kept = folder / (std::string(c.what) + ".bin");
        FlashConfig f = am29f002t();
        f.contents_file = kept;
        f.initial_contents = c.initial_contents;
        f.initial_built_in = c.initial_built_in;
        {
            testing::TestMachine t(board(f));
            EXPECT_EQ(t.machine.flash_sockets().at(0)->part().cells(), c.expected) << c.what;
            enter_flat_mode(t.program);
            Am29F002T{t.machine}.program(0x100, 0x00);
            t.machine.save_state();
        }
        // The description still names the initial contents, but the saved file now exists and must
        // win: the cells are the expected ones with offset 0x100 at 0x00.
        testing::TestMachine again(board(f));
        std::vector<std::uint8_t> programmed = c.expected;
        programmed[0x100] = 0x00;
        EXPECT_EQ(again.machine.flash_sockets().at(0)->part().cells(), programmed) << c.what;
    }
    EXPECT_EQ(file_bytes(factory), image);

    // A wrong size, or a file that is not there, ends the power-on.
    testing::write_file_bytes(folder / "short.bin", "too short");
    for (const auto& [file, message] :
         {std::pair{folder / "short.bin", "holds 9 bytes, the AMD 29F002T has 262144"},
          std::pair{folder / "missing.bin", "cannot be read for the AMD 29F002T"}}) {
        FlashConfig f = am29f002t();
        f.initial_contents = file;
        try {
            Machine m(board(f));
            // Unlike FAIL, this does not return from the test, so the second file is still tried.
            ADD_FAILURE() << "accepted " << file;
        } catch (const ConfigError& e) {
            EXPECT_NE(e.message.find(message), std::string::npos) << e.message;
        }
    }
}

TEST(FlashSocket, parts_that_overlap_are_refused) {
    // Both parts have the same size and the default top address, so they claim the same 256 KB.
    // Moving the second to 0xFFF00000 puts it below the first part's start at 0xFFFC0000.
    MachineConfig c = board(am29f002t());
    c.flash.push_back(am29f002t());
    EXPECT_THROW(Machine{c}, ConfigError);
    c.flash.back().top_address = 0xFFF00000;
    EXPECT_NO_THROW(Machine{c});
}

TEST(FlashSocket, power_lost_at_a_bus_cycle_stops_the_machine_with_the_contents_as_they_stand) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "power-loss.bin";
    FlashConfig f = am29f002t();
    f.contents_file = file;
    f.power_loss_cycle = 1000;
    testing::TestMachine t(board(f));
    std::uint32_t programmed = 0;
    const RunEnd end = t.run([&](Program& p) {
        enter_flat_mode(p);
        Am29F002T part{t.machine};
        // Only the power loss ends this loop. The count goes up after part.program has returned,
        // so offsets below it are finished and the offset equal to it may be at any stage.
        for (;; ++programmed) part.program(programmed, 0x00);
    });
    EXPECT_EQ(end.how, RunEnd::How::power_loss);
    EXPECT_NE(end.message.find("power lost at bus cycle 1000 to the AMD 29F002T"),
              std::string::npos);
    // The power fails at cycle 1000, which does not count as done, so 999 remain.
    EXPECT_EQ(t.machine.flash_sockets().front()->bus_cycles(), 999u);
    ASSERT_GT(programmed, 10u);
    t.machine.save_state();
    const std::vector<std::uint8_t> saved = file_bytes(file);
    for (std::uint32_t i = 0; i < programmed; ++i) ASSERT_EQ(saved[i], 0x00) << i;
    // The byte at programmed itself is left unchecked, since its program may or may not have begun
    // or finished. The one after it must be untouched.
    EXPECT_EQ(saved[programmed + 1], 0xFF);
}

TEST(FlashSocket, power_lost_during_an_erase_leaves_the_sector_part_erased) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "interrupted-erase.bin";
    // With each cell at 0x00, a bit that the erase switches shows up as a 1.
    testing::write_file_bytes(file, std::string(PART_SIZE, '\0'));
    FlashConfig f = am29f002t();
    f.contents_file = file;
    f.power_loss_cycle = 20'000;  // some 14 ms into an erase of about a second
    testing::TestMachine t(board(f));
    const RunEnd end = t.run([&](Program& p) {
        enter_flat_mode(p);
        Am29F002T{t.machine}.erase_sector(0);
    });
    ASSERT_EQ(end.how, RunEnd::How::power_loss);
    const std::vector<std::uint8_t>& cells = t.machine.flash_sockets().front()->part().cells();
    const std::uint32_t sector = 64 * KB;
    // Bytes with only some bits switched fall in neither count. So early in the erase, bytes still
    // at 0x00 outnumber those at 0xFF, yet there are fewer than 65536 of them.
    const auto erased = std::count(cells.begin(), cells.begin() + sector, 0xFF);
    const auto untouched = std::count(cells.begin(), cells.begin() + sector, 0x00);
    EXPECT_GT(untouched, erased);
    EXPECT_LT(untouched, sector) << "some bits had switched";
    EXPECT_EQ(std::count(cells.begin() + sector, cells.end(), 0x00), PART_SIZE - sector);
}

TEST(FlashSocket, described_ids_replace_the_rows_and_the_part_works_as_before) {
    FlashConfig f = am29f002t();
    f.maker_id = 0x7A;
    f.device_id = 0x5B;
    testing::TestMachine t(board(f));
    enter_flat_mode(t.program);
    Am29F002T part{t.machine};
    EXPECT_EQ(part.ids(), (std::pair<std::uint8_t, std::uint8_t>{0x7A, 0x5B}));
    // The changed codes affect only what the part reports: it still takes the usual unlock and
    // program sequence.
    part.program(0x100, 0x5A);
    EXPECT_EQ(t.machine.read8(TOP_BASE + 0x100), 0x5A);
}

// A plain write is a page load only while the protection is off.
TEST(FlashSocket, a_page_write_part_powers_up_with_the_protection_the_description_gives) {
    const struct {
        const char* part;  // Winbond's ships protected, Atmel's does not
        SdpAtPowerOn sdp;
        bool write_lands;
    } cases[] = {
        {"Winbond W29C020", SdpAtPowerOn::shipped, false},
        {"Winbond W29C020", SdpAtPowerOn::off, true},
        {"ATMEL 29C020", SdpAtPowerOn::shipped, true},
        {"ATMEL 29C020", SdpAtPowerOn::on, false},
    };
    for (const auto& c : cases) {
        FlashConfig f;
        f.part = c.part;
        f.write_enable = BoardLine::on;
        f.sdp = c.sdp;
        testing::TestMachine t(board(f));
        enter_flat_mode(t.program);
        t.machine.write8(TOP_BASE + 0x2000, 0x42);
        // No bus cycle goes out during this wait. It lets the page load close and the write
        // finish, so that the read sees the array and not a busy part.
        t.machine.clock().advance(50 * NS_PER_MS);
        EXPECT_EQ(t.machine.read8(TOP_BASE + 0x2000), c.write_lands ? 0x42 : 0xFF) << c.part;
    }
}

// The first program fails with DQ5; a weak bit still charged when the run ends has lost
// it by the time the contents are kept.
TEST(FlashSocket, described_faults_reach_the_part_and_weak_bits_leak_when_the_power_goes) {
    const testing::TemporaryFolder folder;
    const auto file = folder / "weak.bin";
    FlashConfig f = am29f002t();
    f.contents_file = file;
    f.transient_failures = 1;
    f.weak_bits = {{0x100, 0x0F}};
    f.weak_bit_decay_us = 1'000'000;
    testing::TestMachine t(board(f));
    const RunEnd end = t.run([&](Program& p) {
        enter_flat_mode(p);
        Am29F002T part{t.machine};
        // Spelled out because part.program polls bit 7 alone, and that does not reach 0 when the
        // program of 0x00 fails. The loop below looks for DQ5 and has a limit, so a missing DQ5
        // fails the test instead of hanging it.
        part.unlock(0xA0);
        t.machine.write8(TOP_BASE + 0x100, 0x00);
        bool dq5 = false;
        for (int reads = 0; reads < 100'000 && !dq5; ++reads) {
            dq5 = (t.machine.read8(TOP_BASE + 0x100) & 0x20) != 0;
        }
        EXPECT_TRUE(dq5);
        // The failed program leaves the part showing status; 0xF0 returns it to the array, where
        // the cell is still 0xFF.
        t.machine.write8(TOP_BASE, 0xF0);
        EXPECT_EQ(t.machine.read8(TOP_BASE + 0x100), 0xFF);
        part.program(0x100, 0x00);
        EXPECT_EQ(t.machine.read8(TOP_BASE + 0x100), 0x00);
    });
    EXPECT_EQ(end.how, RunEnd::How::returned);
    t.machine.save_state();
    // The second program brought the byte to 0x00. When its weak bits lose their charge they read
    // 1 again: 0x00 | 0x0F = 0x0F.
    EXPECT_EQ(file_bytes(file)[0x100], 0x0F);
}

TEST(FlashSocket, the_reset_control_register_restarts_the_machine) {
    testing::TestMachine t;
    const RunEnd end = t.run([&](Program& p) { p.hw.out8(Chipset::RESET_CONTROL_PORT, 0x06); });
    EXPECT_EQ(end.how, RunEnd::How::reset);
    EXPECT_NE(end.message.find("0xCF9"), std::string::npos);
}

TEST(FlashSocket, parts_report_their_commands_with_the_virtual_time) {
    struct Recorder final : MachineEvents {
        std::vector<std::string> seen;
        std::uint64_t last_t = 0;
        void flash_command(std::uint64_t t, const FlashCommand& c) override {
            seen.push_back(std::string(c.part) + " " + std::string(c.command) + " " +
                           std::to_string(c.offset) + " " + std::to_string(c.bytes));
            EXPECT_GE(t, last_t);
            last_t = t;
        }
    } recorder;
    testing::TestMachine t(board(am29f002t()));
    // The machine is handed a plain pointer. The recorder is declared before the machine, so it
    // outlives it, and it is detached before its list is judged.
    t.machine.set_events(&recorder);
    enter_flat_mode(t.program);
    Am29F002T part{t.machine};
    part.ids();
    part.program(0x10, 0x00);
    part.erase_sector(0x3C000);
    t.machine.set_events(nullptr);
    // Offsets are decimal: 1365 is 0x555, where the identifier command was written, 16 is 0x10,
    // and 245760 is 0x3C000, the start of the 16 KB top sector. Unlock cycles and status polls add
    // no entries.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                                 "AMD 29F002T id-entry 1365 0",
                                 "AMD 29F002T id-exit 0 0",
                                 "AMD 29F002T program 16 1",
                                 "AMD 29F002T erase 245760 16384",
                             }));
    EXPECT_GT(recorder.last_t, 0u);
}

}  // namespace
}  // namespace kerfly::sim
