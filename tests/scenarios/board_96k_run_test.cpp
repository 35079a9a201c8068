// Whole runs on a board whose BIOS is 96 KB, the top of a 128 KB AMD 29F010 (16 KB
// sectors): the image is not whole 64 KB blocks, and the part's lowest 32 KB are not the
// BIOS's. Taken from the part, handed over by /N or backed up and flashed back, every
// image byte comes from its own place, and the lowest 32 KB stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/machine/bus.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::read_file_bytes;
using testing::TemporaryFolder;
using testing::write_file_bytes;
using tools::ImageBuilder;
using tools::ModuleBuilder;
using How = sim::RunEnd::How;

constexpr std::uint32_t KB = 1024;
constexpr std::uint32_t PART_SIZE = 128 * KB;
constexpr std::uint32_t SIZE = 96 * KB;
constexpr std::uint32_t BELOW = PART_SIZE - SIZE;
constexpr LinearAddress PART_BASE = 0u - PART_SIZE;
constexpr LinearAddress IMAGE_BUFFER = 0x200000;  // the module builder's default

using Bytes = std::vector<std::uint8_t>;

Bytes bios(const std::string& date) {
    tools::SysBlock sys;
    sys.offset = SIZE - ImageBuilder::TYPICAL_TAIL;
    sys.date = date;
    sys.part_number = "KR9-A096";
    sys.extended_start = 0x10;
    // /MODE needs a DMI block; the running BIOS's strings, the same, go back unchanged.
    tools::DmiBlock dmi;
    dmi.offset = 0x15000;
    dmi.major = 0;
    dmi.minor = 1;
    dmi.strings = {{0x0A, 0x15101, 32, "Kerfly Labs"},
                   {0x0C, 0x15141, 32, "REF-96"},
                   {0x0E, 0x15181, 32, "1.0"},
                   {0x10, 0x151C1, 32, "KF-000096"}};
    return ImageBuilder::typical(SIZE)
        .sys(sys)
        .dmi(dmi)
        .bytes(0x100, Bytes(0x400, date[1] == '1' ? 0x5A : 0xC3))
        .build();
}

// The board's module: the image the top 96 KB of the part, the part's IDs read at its
// base, and the built-in reader.
ModuleBuilder module() {
    ModuleBuilder m;
    m.rom_size(SIZE).id_addresses(PART_BASE, PART_BASE + 1);
    m.blocks({{.size = SIZE,
               .image_offset = 0,
               .flash_address = 0u - SIZE,
               .attributes = BLOCK_ERASE | BLOCK_PROGRAM}});
    return m;
}

// The part at power-on: 32 KB that each byte's place tells apart, then the running BIOS.
Bytes part_holding(const Bytes& image) {
    Bytes part(BELOW);
    for (std::uint32_t i = 0; i < BELOW; ++i) part[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    part.insert(part.end(), image.begin(), image.end());
    return part;
}

struct Board {
    Board() {
        testing::write_module(disk, module());
        const Bytes part = part_holding(running);
        write_file_bytes(disk / "part.bin", std::string(part.begin(), part.end()));
    }
    void put(const std::string& name, const Bytes& image) const {
        write_file_bytes(disk / name, std::string(image.begin(), image.end()));
    }
    Bytes part() const {
        const std::string bytes = read_file_bytes(disk / "part.bin");
        return {bytes.begin(), bytes.end()};
    }

    TemporaryFolder disk;
    Bytes running = bios("12/16/26");
    Bytes fresh = bios("01/05/27");
};

// One run on the board; the part is kept in part.bin for the next.
struct RunOnBoard {
    RunOnBoard(const Board& board, std::vector<std::string> arguments)
        : t(configure(board, std::move(arguments))) {
        end = testing::traced_run(t, [](Program& p) { run_flash_update(p); });
        t.machine.save_state();
    }
    static sim::MachineConfig configure(const Board& board, std::vector<std::string> arguments) {
        sim::MachineConfig c = testing::disk_config(board.disk, std::move(arguments));
        sim::FlashConfig part;
        part.part = "AMD 29F010";
        part.contents_file = board.disk / "part.bin";
        part.write_enable = sim::BoardLine::on;
        c.flash.push_back(part);
        return c;
    }
    ErrorNumber error() const { return t.program.run.fatal_error_number; }
    // The image as the run flashed it, in the module builder's buffer.
    Bytes image() {
        Bytes bytes(SIZE);
        t.machine.bus().peek_block(IMAGE_BUFFER, bytes);
        return bytes;
    }

    testing::TestMachine t;
    sim::RunEnd end;
};

TEST(Board96k, the_image_taken_from_the_part_is_flashed_back_where_it_came_from) {
    const struct {
        const char* name;
        std::vector<std::string> switches;
    } cases[] = {
        {"/MODE=1", {"/MODE=1"}},
        // The file's BIOS is the running one's version: /N hands over to the part's own.
        {"/N hand-over", {"/MODE=2", "/N", "SAME.ROM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Board board;
        Bytes same = board.running;
        same[0x1000] ^= 0xFF;  // outside the identity /N compares
        board.put("SAME.ROM", same);
        const Bytes before = board.part();
        RunOnBoard run(board, c.switches);
        EXPECT_EQ(run.end.how, How::reset) << run.end.message;
        EXPECT_EQ(run.error(), 0);
        EXPECT_TRUE(run.image() == board.running);
        EXPECT_TRUE(board.part() == before);
    }
}

TEST(Board96k, a_backup_or_read_out_is_the_image_and_flashed_back_restores_the_part) {
    for (const char* backup : {"/BU=SAVED.ROM", "/RO=SAVED.ROM"}) {
        SCOPED_TRACE(backup);
        const Board board;
        board.put("NEW.ROM", board.fresh);
        const Bytes before = board.part();
        {
            const RunOnBoard run(board, {backup, "NEW.ROM"});
            EXPECT_EQ(run.error(), 0) << run.end.message;
            const std::string saved = read_file_bytes(board.disk / "SAVED.ROM");
            EXPECT_TRUE(saved == std::string(board.running.begin(), board.running.end()));
            const bool updated = std::string(backup).starts_with("/BU");
            EXPECT_TRUE(board.part() == (updated ? part_holding(board.fresh) : before));
        }
        const RunOnBoard back(board, {"SAVED.ROM"});
        EXPECT_EQ(back.end.how, How::reset) << back.end.message;
        EXPECT_EQ(back.error(), 0);
        EXPECT_TRUE(board.part() == before);
    }
}

}  // namespace
}  // namespace kerfly
