// Whole runs with /BU and /RO on the reference boards: the file holds the part as it
// was, a read-out touches neither the image file nor the part, a file already there or
// a full disk stops the run before anything is written, and a backup flashed back
// restores the part a bad update replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/host.h"
#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/board/vga.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"

namespace kerfly {
namespace {

using testing::read_file_bytes;
using testing::TemporaryFolder;
using testing::write_file_bytes;
using How = sim::RunEnd::How;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
constexpr std::uint32_t KB = 1024;

std::string built_in(const std::string& reference) {
    const std::span<const std::uint8_t> bytes = sim::built_in_file(reference);
    return {bytes.begin(), bytes.end()};
}

struct Seen : sim::MachineEvents {
    explicit Seen(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~Seen() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        screen_at_key = machine.vga().screen_lines();
    }
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        flash_commands.emplace_back(c.command);
    }
    void dos_call(std::uint64_t, const std::string& what) override { dos.push_back(what); }
    bool shown(const std::string& text) const {
        return std::any_of(
            screen_at_key.begin(), screen_at_key.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    bool opened_an_image() const {
        return std::any_of(dos.begin(), dos.end(), [](const std::string& c) {
            return c.starts_with("open ") && c.find(".ROM ") != std::string::npos;
        });
    }
    sim::Machine& machine;
    std::vector<std::string> screen_at_key;
    std::vector<std::string> flash_commands;
    std::vector<std::string> dos;
};

// One run on a board's machine; its part is kept in PART.BIN of the disk folder, so a
// second run on the same folder powers on with what the first left.
struct BoardRun {
    BoardRun(const TemporaryFolder& disk, const char* machine_file, std::vector<std::string> args,
             std::optional<std::uint32_t> free_kb = std::nullopt)
        : t(configure(disk, machine_file, std::move(args), free_kb)), seen(t.machine) {
        end = testing::traced_run(t, [](Program& p) { run_flash_update(p); });
        status = app::exit_status(end, t.program);
        t.machine.save_state();
    }
    static sim::MachineConfig configure(const TemporaryFolder& disk, const char* machine_file,
                                        std::vector<std::string> args,
                                        std::optional<std::uint32_t> free_kb) {
        sim::MachineConfig c = *machine_file ? sim::load_machine_config(SOURCE_DIR / machine_file)
                                             : sim::MachineConfig{};
        c.flash.at(0).contents_file = disk / "PART.BIN";
        c.disk_dir = disk.path();
        c.arguments = std::move(args);
        c.dos_free_kb = free_kb;
        return c;
    }
    std::string part() {
        const std::vector<std::uint8_t>& cells = t.machine.flash_sockets().at(0)->part().cells();
        return {cells.begin(), cells.end()};
    }
    ErrorNumber error() const { return t.program.run.fatal_error_number; }

    testing::TestMachine t;
    Seen seen;
    sim::RunEnd end;
    int status = 0;
};

struct Board {
    const char* name;
    const char* machine;  // "" for the built-in machine
    std::uint32_t part_kb;
};

void PrintTo(const Board& b, std::ostream* out) {
    *out << b.name;
}

// REF-1 copies the part out with its own reader; the others have none, so the
// built-in one reads the image's size below the top of 4 GB.
const Board BOARDS[] = {
    {"ref", "", 256},
    {"ref_4mb", "boards/ref_4mb/machine.toml", 4096},
    {"ref_dual", "boards/ref_dual/machine.toml", 256},
};

class ReadOut : public ::testing::TestWithParam<Board> {};

TEST_P(ReadOut, saves_the_part_and_returns_to_dos_without_touching_image_or_part) {
    const Board& b = GetParam();
    const TemporaryFolder disk;
    const std::string current = built_in(std::string(b.name) + "/CURRENT.ROM");
    ASSERT_EQ(current.size(), b.part_kb * KB);
    BoardRun run(disk, b.machine, {"/RO=READOUT.BIN"});
    EXPECT_EQ(run.end.how, How::exit) << run.end.message;
    EXPECT_EQ(run.status, 0) << "error " << run.error();
    EXPECT_TRUE(read_file_bytes(disk / "READOUT.BIN") == current);
    EXPECT_FALSE(std::filesystem::exists(disk / "BIOS.BAK"));
    EXPECT_TRUE(run.seen.shown("Flash memory has been written to a file"));
    EXPECT_TRUE(run.seen.shown("BIOS in flash memory is saved to a file.  Ready to exit"));
    EXPECT_FALSE(run.seen.opened_an_image());
    EXPECT_TRUE(run.seen.flash_commands.empty())
        << ::testing::PrintToString(run.seen.flash_commands);
    EXPECT_TRUE(run.part() == current);
}

INSTANTIATE_TEST_SUITE_P(Boards, ReadOut, ::testing::ValuesIn(BOARDS),
                         [](const ::testing::TestParamInfo<Board>& info) {
                             return std::string(info.param.name);
                         });

// The 4 MB board's whole update adds minutes of host time to show nothing the read-out
// does not: the backup phase is the same.
TEST(BackupBeforeUpdate, saves_the_part_as_it_was_before_the_update_rewrites_it) {
    for (const Board& b : {BOARDS[0], BOARDS[2]}) {
        SCOPED_TRACE(b.name);
        const TemporaryFolder disk;
        const std::string current = built_in(std::string(b.name) + "/CURRENT.ROM");
        BoardRun run(disk, b.machine, {"/BU"});
        EXPECT_EQ(run.end.how, How::reset) << run.end.message;
        EXPECT_EQ(run.status, 0) << "error " << run.error();
        EXPECT_TRUE(read_file_bytes(disk / "BIOS.BAK") == current);
        EXPECT_TRUE(run.seen.shown("Flash memory has been successfully programmed"));
        EXPECT_FALSE(run.part() == current);
    }
}

// Their modules' read slot copies nothing, so there is nothing to save.
TEST(BackupOn010Boards, ends_with_minus_6_and_leaves_no_file) {
    const struct {
        const char* machine;
        const char* switch_;
        How how;
    } cases[] = {
        {"boards/ref010/machine.toml", "/BU", How::reset},
        {"boards/ref_pulse/machine.toml", "/RO", How::exit},
        {"boards/ref_bootblock/machine.toml", "/BU=SAVED.BIN", How::reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        const TemporaryFolder disk;
        BoardRun run(disk, c.machine, {c.switch_});
        EXPECT_EQ(run.end.how, c.how) << run.end.message;
        EXPECT_EQ(run.error(), -6);
        EXPECT_EQ(run.status, 250);
        EXPECT_TRUE(run.seen.shown("BIOS backup not supported in PLATFORM.BIN"));
        EXPECT_FALSE(std::filesystem::exists(disk / "BIOS.BAK"));
        EXPECT_FALSE(std::filesystem::exists(disk / "SAVED.BIN"));
        EXPECT_TRUE(run.seen.flash_commands.empty());
    }
}

TEST(BackupRefused, before_anything_is_written_when_the_file_exists_or_the_disk_fills_up) {
    const std::string kept = "an older backup, kept";
    const struct {
        const char* name;
        bool file_there;
        std::optional<std::uint32_t> free_kb;
        ErrorNumber error;
        const char* text;
    } cases[] = {
        {"the file exists", true, std::nullopt, -2,
         "C:\\BIOS.BAK already exists (rename or delete it)"},
        {"the disk fills up", false, 100, -4, "File Write failed on BIOS.BAK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder disk;
        if (c.file_there) write_file_bytes(disk / "BIOS.BAK", kept);
        BoardRun run(disk, "", {"/BU"}, c.free_kb);
        EXPECT_EQ(run.end.how, How::reset) << run.end.message;
        EXPECT_EQ(run.error(), c.error);
        EXPECT_EQ(run.status, c.error & 0xFF);
        EXPECT_TRUE(run.seen.shown(c.text)) << ::testing::PrintToString(run.seen.screen_at_key);
        EXPECT_TRUE(run.seen.flash_commands.empty());
        if (c.file_there) {
            EXPECT_EQ(read_file_bytes(disk / "BIOS.BAK"), kept);
        } else {
            EXPECT_FALSE(std::filesystem::exists(disk / "BIOS.BAK"));
        }
    }
}

// The user backs up while flashing an image that turns out wrong for the machine
// (it passes every check), then flashes the backup to get the old BIOS back.
TEST(BackupRecovery, flashing_the_backup_back_restores_the_part) {
    const TemporaryFolder disk;
    const std::string current = built_in("ref/CURRENT.ROM");
    {
        BoardRun run(disk, "", {"/BU"});
        ASSERT_EQ(run.status, 0) << "error " << run.error();
        ASSERT_FALSE(run.part() == current);
    }
    BoardRun back(disk, "", {"BIOS.BAK"});
    EXPECT_EQ(back.status, 0) << "error " << back.error();
    EXPECT_TRUE(back.part() == current);
    EXPECT_TRUE(read_file_bytes(disk / "PART.BIN") == current);
}

}  // namespace
}  // namespace kerfly
