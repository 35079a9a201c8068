// The board modules as the build assembles them: each header against the machine its
// board describes, so a module and its machine cannot drift apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "flash/block_descriptor.h"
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

const sim::flash::CatalogueEntry& part_of(const sim::MachineConfig& machine) {
    EXPECT_EQ(machine.flash.size(), 1u);
    const auto* entry = sim::flash::find_catalogue_part(machine.flash.at(0).part);
    EXPECT_NE(entry, nullptr);
    return *entry;
}

TEST(BoardModules, reference_module_fits_the_reference_machine_and_its_part) {
    const Module m("ref");
    ASSERT_GE(m.bytes.size(), 300u);
    ASSERT_LE(m.bytes.size(), MODULE_MAX);
    EXPECT_EQ(m.text(64, 4), "ZQFD");
    EXPECT_EQ(m.text(68, 4), "2.00");
    EXPECT_EQ(m.text(256, 4), "ZQFC");
    EXPECT_EQ(m.text(73, 13), "REF.ROM");
    EXPECT_EQ(m.text(126, 12), "REF-1");

    const sim::MachineConfig machine;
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

    for (std::size_t i = 0; i < 10; ++i) {
        const std::uint32_t entry = m.u32(260 + 4 * i);
        EXPECT_GE(entry, 300u) << "procedure " << i;
        EXPECT_LT(entry, m.bytes.size()) << "procedure " << i;
        EXPECT_NE(m.u8(entry), OPCODE_RET_NEAR) << "procedure " << i << " is absent";
        EXPECT_NE(m.u8(entry), OPCODE_RET_FAR) << "procedure " << i << " is absent";
    }

    // One ERASE|PROGRAM block per sector of the part, bottom up, for this part only.
    std::vector<std::uint32_t> sector_sizes;
    for (const auto& run : part.sectors)
        sector_sizes.insert(sector_sizes.end(), run.count, run.size_bytes);
    std::size_t at = m.u32(102);
    std::uint32_t offset = 0;
    for (const std::uint32_t size : sector_sizes) {
        SCOPED_TRACE("block at image offset " + std::to_string(offset));
        EXPECT_EQ(m.u32(at), size);
        EXPECT_EQ(m.u32(at + 4), offset);
        EXPECT_EQ(m.u32(at + 8), base + offset);
        EXPECT_EQ(m.u8(at + 12), part.maker_id);
        EXPECT_EQ(m.u8(at + 13), part.device_id);
        EXPECT_EQ(m.u16(at + 14), BLOCK_ERASE | BLOCK_PROGRAM);
        offset += size;
        at += 16;
    }
    EXPECT_EQ(m.u32(at), 0u) << "the table ends after the last sector";
}

TEST(BoardModules, ref010_module_has_its_jump_table_and_its_rom_where_its_machine_has_the_part) {
    const Module m("ref010");
    ASSERT_GE(m.bytes.size(), 275u);
    ASSERT_LE(m.bytes.size(), MODULE_MAX);
    EXPECT_EQ(m.text(64, 4), "ZQFD");
    EXPECT_EQ(m.text(68, 4), "0.10");
    EXPECT_EQ(m.text(256, 4), "ZQFC");
    for (const std::size_t slot : {260, 263, 266, 269, 272}) {
        EXPECT_EQ(m.u8(slot), OPCODE_JMP_NEAR) << slot;
        const std::size_t target = slot + 3 + m.u16(slot + 1);
        EXPECT_GE(target, 275u) << slot;
        EXPECT_LT(target, m.bytes.size()) << slot;
    }

    const sim::MachineConfig machine =
        sim::load_machine_config(SOURCE_DIR / "boards/ref010/machine.toml");
    const sim::flash::PartSpec& part = part_of(machine).params;
    ASSERT_TRUE(machine.flash[0].legacy);
    const std::uint32_t rom = m.u16(92) * 16u + m.u16(90);
    EXPECT_EQ(m.u32(86), part.size_bytes);
    EXPECT_EQ(rom + part.size_bytes, 0x100000u) << "the part's legacy window";
    EXPECT_EQ(m.u8(94), part.maker_id);
    EXPECT_EQ(m.u8(95), part.device_id);
    EXPECT_EQ(m.u32(114), rom);
    EXPECT_EQ(m.u32(118), rom + 1);
    ASSERT_EQ(machine.drive_files.size(), 2u);
    EXPECT_EQ(machine.drive_files[0], (sim::DriveFile{"PLATFORM.BIN", {}, "ref010"}));
    // Under the module's default image name.
    EXPECT_EQ(machine.drive_files[1], (sim::DriveFile{"REF010.ROM", {}, "ref010/IMAGE.ROM"}));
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
    EXPECT_EQ(boards, (std::vector<std::string>{"ref", "ref010"}));
    EXPECT_TRUE(sim::built_in_module("ref2").empty());
}

}  // namespace
}  // namespace kerfly
