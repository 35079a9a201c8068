// The board modules as the build assembles them: each header against the machine its
// board describes, so a module and its machine cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "flash/identify.h"
#include "ground/block_descriptor.h"
#include "ground/program.h"
#include "sim/config/built_in_modules.h"
#include "sim/config/machine_config.h"
#include "sim/flash/catalogue.h"
#include "support/temporary_folder.h"

namespace kerfly {
namespace {

const std::filesystem::path BOARDS_BUILD_DIR = KERFLY_BOARDS_BUILD_DIR;
const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

constexpr std::size_t MODULE_MAX = 8192;
constexpr std::uint8_t OPCODE_JMP_NEAR = 0xE9;
constexpr std::uint8_t OPCODE_RET_NEAR = 0xC3;
constexpr std::uint8_t OPCODE_RET_FAR = 0xCB;

struct Module {
    explicit Module(const std::string& board) {
        const std::string file =
            testing::read_file_bytes(BOARDS_BUILD_DIR / board / "PLATFORM.BIN");
        bytes.assign(file.begin(), file.end());
    }
    std::uint8_t u8(std::size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
    std::uint16_t u16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::size_t at) const { return u16(at) | std::uint32_t{u16(at + 2)} << 16; }
    std::string text(std::size_t at, std::size_t n) const {
        std::string s;
        for (std::size_t i = at; i < at + n && u8(i) != 0; ++i)
            s.push_back(static_cast<char>(u8(i)));
        return s;
    }
    std::vector<std::uint8_t> bytes;
};

// A drive file as the machine holds it, wherever its description wrote it.
sim::DriveFile held(sim::DriveFile file) {
    file.written_at.clear();
    return file;
}

const sim::flash::CatalogueEntry& part_of(const sim::MachineConfig& machine) {
    EXPECT_EQ(machine.flash.size(), 1u);
    const auto* entry = sim::flash::find_catalogue_part(machine.flash.at(0).part);
    EXPECT_NE(entry, nullptr);
    return *entry;
}

// The parts a block table names, by their IDs.
const sim::flash::PartSpec* part_by_ids(std::uint8_t maker, std::uint8_t part) {
    for (const sim::flash::CatalogueEntry& entry : sim::flash::catalogue()) {
        if (entry.params.maker_id == maker && entry.params.device_id == part) return &entry.params;
    }
    return nullptr;
}

// Where each sector of a part starts, from its bottom up, and the part's end.
std::vector<std::uint32_t> sector_starts(const sim::flash::PartSpec& part) {
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 0;
    for (const auto& run : part.sectors) {
        for (std::uint32_t i = 0; i < run.count; ++i, at += run.size_bytes) starts.push_back(at);
    }
    starts.push_back(at);
    return starts;
}

struct Entry {
    std::uint32_t size, image_offset, flash_address;
    std::uint8_t maker, part;
    std::uint16_t attributes;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> block_table(const Module& m) {
    std::vector<Entry> entries;
    for (std::size_t at = m.u32(102); m.u32(at) != 0 || m.u16(at + 14) != 0; at += 16) {
        entries.push_back({m.u32(at), m.u32(at + 4), m.u32(at + 8), m.u8(at + 12), m.u8(at + 13),
                           m.u16(at + 14)});
    }
    return entries;
}

// The version 2.00 boards: each module's header against its machine, and its block
// table against the parts it names. `parts` are the IDs the table has entries for.
TEST(BoardModules, version_2_modules_fit_their_machines_and_rewrite_whole_sectors) {
    const struct {
        const char* board;
        const char* machine;  // "" for the built-in machine
        const char* image_name;
        const char* description;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> parts;
    } boards[] = {
        {"ref", "", "REF.ROM", "REF-1", {{0x01, 0xB0}}},
        {"ref_4mb", "boards/ref_4mb/machine.toml", "REF4.ROM", "REF-4", {{0x01, 0x41}}},
        {"ref_dual",
         "boards/ref_dual/machine.toml",
         "REFD.ROM",
         "REF-D",
         {{0x9D, 0x1D}, {0x01, 0xB0}}},
    };
    for (const auto& b : boards) {
        SCOPED_TRACE(b.board);
        const Module m(b.board);
        ASSERT_GE(m.bytes.size(), 300u);
        ASSERT_LE(m.bytes.size(), MODULE_MAX);
        EXPECT_EQ(m.text(64, 4), "ZQFD");
        EXPECT_EQ(m.text(68, 4), "2.00");
        EXPECT_EQ(m.text(256, 4), "ZQFC");
        EXPECT_EQ(m.text(73, 13), b.image_name);
        EXPECT_EQ(m.text(126, 12), b.description);

        const sim::MachineConfig machine =
            *b.machine ? sim::load_machine_config(SOURCE_DIR / b.machine) : sim::MachineConfig{};
        const sim::flash::PartSpec& part = part_of(machine).params;
        EXPECT_EQ(m.u32(86), part.size_bytes);
        EXPECT_EQ(m.u8(94), part.maker_id);
        EXPECT_EQ(m.u8(95), part.device_id);
        EXPECT_EQ(m.u32(98), 0u) << "no options of its own";
        const std::uint32_t base = static_cast<std::uint32_t>(0x100000000 - part.size_bytes);
        EXPECT_EQ(m.u32(114), base);
        EXPECT_EQ(m.u32(118), base + 1);
        EXPECT_EQ(m.u32(139), 0u) << "no address-line swap";
        // The image buffer lies in the machine's extended memory, clear of the first MB.
        const std::uint32_t buffer = m.u32(106);
        EXPECT_GE(buffer, 0x100000u);
        EXPECT_LE(std::uint64_t{buffer} + part.size_bytes, std::uint64_t{machine.ram_kb} * 1024);
        EXPECT_NE(m.u32(260), 0u) << "platform_init";
        for (std::size_t i = 0; i < 10; ++i) {
            const std::uint32_t entry = m.u32(260 + 4 * i);
            if (entry == 0) continue;
            EXPECT_GE(entry, 300u) << "procedure " << i;
            EXPECT_LT(entry, m.bytes.size()) << "procedure " << i;
        }
        ASSERT_EQ(machine.drive_files.size(), 2u);
        EXPECT_EQ(held(machine.drive_files[0]), (sim::DriveFile{"PLATFORM.BIN", {}, b.board, {}}));
        EXPECT_EQ(held(machine.drive_files[1]),
                  (sim::DriveFile{b.image_name, {}, std::string(b.board) + "/IMAGE.ROM", {}}));

        // For each part: every erase-and-program entry is one whole sector at the same
        // offset in the image and the part, and together they cover the part once.
        const std::vector<Entry> table = block_table(m);
        for (const auto& [maker, device] : b.parts) {
            const sim::flash::PartSpec* named = part_by_ids(maker, device);
            ASSERT_NE(named, nullptr);
            SCOPED_TRACE(std::string(named->name));
            EXPECT_EQ(named->size_bytes, part.size_bytes);
            const std::vector<std::uint32_t> starts = sector_starts(*named);
            std::vector<std::uint32_t> covered;
            for (const Entry& e : table) {
                if (e.maker != maker || e.part != device ||
                    e.attributes != (BLOCK_ERASE | BLOCK_PROGRAM))
                    continue;
                EXPECT_EQ(e.flash_address, base + e.image_offset);
                const auto at = std::find(starts.begin(), starts.end(), e.image_offset);
                ASSERT_NE(at, starts.end()) << e.image_offset;
                EXPECT_EQ(e.size, *(at + 1) - *at) << e.image_offset;
                covered.push_back(e.image_offset);
            }
            std::sort(covered.begin(), covered.end());
            EXPECT_EQ(covered, std::vector<std::uint32_t>(starts.begin(), starts.end() - 1));
        }
        for (const Entry& e : table) {
            const bool known = std::any_of(b.parts.begin(), b.parts.end(), [&](const auto& ids) {
                return ids == std::pair{e.maker, e.part};
            });
            EXPECT_TRUE(known) << "an entry for a part the board does not take";
        }
    }
}

// REF-1 keeps its settings sector: a SAVE entry before anything is erased and a
// RESTORE entry after every sector it lies in has been rewritten, exactly the attributes
// the loader accepts, and before any entry at image offset 0, where the loader's check
// of the table stops.
TEST(BoardModules, reference_table_saves_the_settings_sector_and_restores_it_after_rewriting) {
    const Module m("ref");
    const std::vector<Entry> table = block_table(m);
    ASSERT_EQ(table.size(), 9u);
    const Entry settings{0x2000, 0x3A000, 0xFFFFA000, 0x01, 0xB0, BLOCK_SAVE};
    EXPECT_TRUE(table.front() == settings);
    const auto restore = std::find_if(table.begin(), table.end(),
                                      [](const Entry& e) { return e.attributes & BLOCK_RESTORE; });
    ASSERT_NE(restore, table.end());
    EXPECT_EQ(restore->attributes, BLOCK_RESTORE);
    EXPECT_EQ(std::tie(restore->size, restore->image_offset, restore->flash_address),
              std::tie(settings.size, settings.image_offset, settings.flash_address));
    for (auto e = table.begin() + 1; e != table.end(); ++e) {
        if (e == restore) continue;
        EXPECT_EQ(e->attributes, BLOCK_ERASE | BLOCK_PROGRAM);
        const bool holds_settings = e->image_offset <= settings.image_offset &&
                                    settings.image_offset < e->image_offset + e->size;
        if (holds_settings) {
            EXPECT_LT(e, restore) << "the settings' sector after the RESTORE";
        }
        if (e->image_offset == 0) {
            EXPECT_GT(e, restore) << "the loader's check stops there";
        }
    }
    // The save area after the image holds the saved sector in the machine's RAM.
    EXPECT_LE(std::uint64_t{m.u32(106)} + m.u32(86) + settings.size,
              std::uint64_t{sim::MachineConfig{}.ram_kb} * 1024);
}

// QEMU's pc machine: its flash is QEMU's CFI model, 256 KB of 4 KB sectors at the top
// of 4 GB with the Intel command set, run as the built-in byte-wide 256 KB row of the
// status-register algorithm. Every 4 KB sector is erased and programmed once, bottom up,
// so the reset vector's sector comes last; SeaBIOS brings no image of the build's own.
TEST(BoardModules, qemu_module_rewrites_qemus_flash_sector_by_4_kb_sector) {
    const Module m("qemu_pc");
    ASSERT_GE(m.bytes.size(), 300u);
    ASSERT_LE(m.bytes.size(), MODULE_MAX);
    EXPECT_EQ(m.text(64, 4), "ZQFD");
    EXPECT_EQ(m.text(68, 4), "2.00");
    EXPECT_EQ(m.text(256, 4), "ZQFC");
    EXPECT_EQ(m.text(73, 13), "SEABIOS.ROM");
    EXPECT_EQ(m.text(126, 12), "QEMU-PC");
    constexpr std::uint32_t size = 0x40000, base = 0xFFFC0000, sector = 0x1000;
    EXPECT_EQ(m.u32(86), size);
    EXPECT_EQ(m.u32(98), 0u) << "no options of its own";
    EXPECT_EQ(m.u32(110), 0u) << "no device rows of its own";
    EXPECT_EQ(m.u32(114), base);
    EXPECT_EQ(m.u32(118), base + 1);
    EXPECT_EQ(m.u32(139), 0u) << "no address-line swap";
    EXPECT_GE(m.u32(106), 0x100000u);
    for (const std::size_t procedure : {260, 284, 292, 296}) {
        EXPECT_GE(m.u32(procedure), 300u) << procedure;
        EXPECT_LT(m.u32(procedure), m.bytes.size()) << procedure;
    }

    const FlashState built_in{};
    const std::int16_t row = find_device(built_in, m.u8(94), m.u8(95));
    ASSERT_GE(row, 0);
    const FlashDevice& device = built_in.device_table[static_cast<std::size_t>(row)];
    EXPECT_EQ(device_name(built_in, row), "Intel  28F002 BX-T ");
    EXPECT_EQ(device.algorithm, 4) << "the status-register algorithm";
    EXPECT_EQ(device.size_kb * 1024u, size);

    const std::vector<Entry> table = block_table(m);
    ASSERT_EQ(table.size(), size / sector);
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(table[i] == (Entry{sector, i * sector, base + i * sector, m.u8(94), m.u8(95),
                                       BLOCK_ERASE | BLOCK_PROGRAM}))
            << i;
    }
}

// The version 0.10 boards: the jump table, and the BIOS where the machine decodes the
// part below 1 MB (its top, at most 128 KB, ending at 1 MB).
TEST(BoardModules, version_0_10_modules_have_their_jump_table_and_their_rom_in_the_legacy_window) {
    const struct {
        const char* board;
        const char* image_name;
    } boards[] = {
        {"ref010", "REF010.ROM"}, {"ref_pulse", "REFP.ROM"}, {"ref_bootblock", "REFB.ROM"}};
    for (const auto& b : boards) {
        SCOPED_TRACE(b.board);
        const Module m(b.board);
        ASSERT_GE(m.bytes.size(), 275u);
        ASSERT_LE(m.bytes.size(), MODULE_MAX);
        EXPECT_EQ(m.text(64, 4), "ZQFD");
        EXPECT_EQ(m.text(68, 4), "0.10");
        EXPECT_EQ(m.text(256, 4), "ZQFC");
        for (const std::size_t slot : {260, 263, 266, 269, 272}) {
            EXPECT_EQ(m.u8(slot), OPCODE_JMP_NEAR) << slot;
            const std::size_t target = (slot + 3 + m.u16(slot + 1)) & 0xFFFF;
            EXPECT_GE(target, 275u) << slot;
            EXPECT_LT(target, m.bytes.size()) << slot;
        }

        const sim::MachineConfig machine =
            sim::load_machine_config(SOURCE_DIR / "boards" / b.board / "machine.toml");
        const sim::flash::PartSpec& part = part_of(machine).params;
        ASSERT_TRUE(machine.flash[0].legacy);
        const std::uint32_t rom = m.u16(92) * 16u + m.u16(90);
        const std::uint32_t rom_size = m.u32(86);
        EXPECT_EQ(rom_size, std::min<std::uint32_t>(part.size_bytes, 0x20000));
        EXPECT_EQ(rom + rom_size, 0x100000u) << "the part's legacy window";
        EXPECT_EQ(m.u8(94), part.maker_id);
        EXPECT_EQ(m.u8(95), part.device_id);
        EXPECT_EQ(m.u32(114), rom);
        EXPECT_EQ(m.u32(118), rom + 1);
        ASSERT_EQ(machine.drive_files.size(), 2u);
        EXPECT_EQ(held(machine.drive_files[0]), (sim::DriveFile{"PLATFORM.BIN", {}, b.board, {}}));
        // Under the module's default image name.
        EXPECT_EQ(m.text(73, 13), b.image_name);
        EXPECT_EQ(held(machine.drive_files[1]),
                  (sim::DriveFile{b.image_name, {}, std::string(b.board) + "/IMAGE.ROM", {}}));
    }
}

TEST(BoardModules, the_simulator_carries_every_module_as_built) {
    std::vector<std::string> boards;
    for (const sim::BuiltInFile& carried : sim::built_in_files()) {
        if (carried.name != sim::BUILT_IN_MODULE_NAME) continue;
        boards.emplace_back(carried.board);
        const Module m{std::string(carried.board)};
        EXPECT_EQ(std::vector<std::uint8_t>(carried.bytes.begin(), carried.bytes.end()), m.bytes)
            << carried.board;
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"qemu_pc", "ref", "ref010", "ref_4mb",
                                                "ref_bootblock", "ref_dual", "ref_pulse"}));
    EXPECT_TRUE(sim::built_in_module("ref2").empty());
}

}  // namespace
}  // namespace kerfly
