// Every device row driven end to end on its simulated part through its own algorithm,
// as identification and block programming use them: the read-ID operation returns the
// row's IDs, and a block zeroed, erased and programmed reads back as it should. Then,
// one part per algorithm, the failures a broken part gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash_rig.h"
#include "ground/program.h"

namespace kerfly::testing {
namespace {

using How = sim::RunEnd::How;

constexpr std::uint32_t BLOCK_CAP = 16 * 1024;
constexpr LinearAddress ZERO_BYTE = FlashRig::SCRATCH;
constexpr LinearAddress IMAGE = FlashRig::SCRATCH + 0x1000;

// Where a board wired for the part reads its device code: x16 parts in byte mode at
// byte 2, Eon's bank-2 parts at the start (their routine adds 0x100 itself).
std::uint32_t id_offset(FlashRig& rig) {
    switch (rig.part().params().id_layout) {
        case sim::flash::IdLayout::x16_byte_mode:
            return 2;
        case sim::flash::IdLayout::continuation:
            return 0;
        default:
            return 1;
    }
}

// The word-program routine drives its x16 parts on a 16-bit socket; the 28F400 B3's
// row programs bytes and reads its word IDs as byte pairs, so it sits in byte mode.
bool needs_word_socket(std::uint16_t algorithm) {
    return algorithm == 21;
}

// The IDs a row's part reports when they differ from the row's own: "49F002 sect." is
// the AT49F002T (1F/08), chosen under /SE in place of the chip-erase row.
std::uint16_t reported_id(std::size_t slot, const FlashDevice& row) {
    if (slot == 30) return 0x081F;
    return static_cast<std::uint16_t>(row.maker_id | row.part_id << 8);
}

// Rows whose real part cannot be erased by the row's algorithm: the routine must say so.
struct Mismatch {
    std::size_t slot;
    const char* why;
};
constexpr Mismatch ERASE_MISMATCHES[] = {
    {23, "AT49F001: its erase takes up to 10 s, past the one 3-4 s time-out of algorithm 2"},
    {25, "AT49F010: chip erase only; algorithm 2's sector erase is no command to it"},
};

const Mismatch* erase_mismatch(std::size_t slot) {
    for (const Mismatch& m : ERASE_MISMATCHES) {
        if (m.slot == slot) return &m;
    }
    return nullptr;
}

// SST 28SF040A: seven reads lift the software protection it powers up with; a board
// does this before it hands the part over.
constexpr std::uint32_t SST_UNPROTECT_READS[] = {0x1823, 0x1820, 0x1822, 0x0418,
                                                 0x041B, 0x0419, 0x041A};

std::vector<std::uint8_t> pattern(std::uint32_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    bytes[0] = 0x00;
    bytes[1] = 0xFF;
    return bytes;
}

// The lowest block of the part, at most 16 KB and never past its first sector.
std::uint32_t block_length(FlashRig& rig) {
    return std::min(BLOCK_CAP, rig.part().sector_size(0));
}

class DeviceRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DeviceRow, identifies_zeroes_erases_and_programs_its_part) {
    const std::size_t slot = GetParam();
    const FlashDevice& row = builtin_device_table()[slot];
    const std::string name(device_row_name(row));
    const AlgorithmOps& ops = algorithm_table.at(row.algorithm);
    FlashRig rig(name, [&](sim::FlashConfig& f) {
        if (needs_word_socket(row.algorithm)) f.data_width = 16;
    });
    const Mismatch* mismatch = erase_mismatch(slot);
    const std::uint32_t length = block_length(rig);
    const LinearAddress block = rig.base();
    const std::vector<std::uint8_t> image = pattern(length, static_cast<std::uint32_t>(GetParam()));
    std::fill_n(rig.cells().begin(), length, 0xA5);

    std::uint16_t id = 0;
    std::int16_t zeroed = 0, erased = 0, programmed = 0;
    std::vector<std::uint8_t> after_zero(length), after_erase(length), after_program(length);
    const auto end = rig.run([&](Program& p) {
        p.hw.write8(ZERO_BYTE, 0x00);
        p.hw.write_block(IMAGE, image);
        id = ops.read_id(p, block, block + id_offset(rig));
        if (row.algorithm == 6) {
            for (std::uint32_t a : SST_UNPROTECT_READS) p.hw.read8(block + a);
        }
        zeroed = ops.zero(p, block, ZERO_BYTE, length, 0);
        for (std::uint32_t i = 0; i < length; ++i) after_zero[i] = p.hw.read8(block + i);
        erased = ops.erase(p, block, IMAGE, length, 0);
        for (std::uint32_t i = 0; i < length; ++i) after_erase[i] = p.hw.read8(block + i);
        programmed = ops.program(p, block, IMAGE, length, 1);
        for (std::uint32_t i = 0; i < length; ++i) after_program[i] = p.hw.read8(block + i);
    });
    ASSERT_EQ(end.how, How::returned) << name << ": " << end.message;
    EXPECT_EQ(id, reported_id(slot, row)) << name << std::hex << " read " << id;
    EXPECT_EQ(zeroed, 0) << name;
    if (ops.zero != &no_flash_op) {
        EXPECT_EQ(std::count(after_zero.begin(), after_zero.end(), 0), length) << name;
    }
    if (mismatch) {
        EXPECT_EQ(erased, FLASH_ERASE_FAILED) << mismatch->why;
        EXPECT_NE(rig.program.run.state & RS_WRITE_FAULT, 0u) << mismatch->why;
        return;
    }
    EXPECT_EQ(erased, 0) << name;
    if (ops.erase != &no_flash_op) {
        EXPECT_EQ(std::count(after_erase.begin(), after_erase.end(), 0xFF), length) << name;
    }
    EXPECT_EQ(programmed, 0) << name;
    EXPECT_TRUE(after_program == image) << name;
    EXPECT_EQ(rig.program.run.state & RS_WRITE_FAULT, 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, DeviceRow,
                         ::testing::Range<std::size_t>(0, BUILTIN_DEVICE_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string n = "slot" + std::to_string(info.param) + "_";
                             for (char c : device_row_name(builtin_device_table()[info.param])) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) n += c;
                             }
                             return n;
                         });

// The first device row that uses an algorithm: the part its failures are shown on.
std::size_t first_slot_of(std::size_t algorithm) {
    for (std::size_t slot = 0; slot < BUILTIN_DEVICE_COUNT; ++slot) {
        if (builtin_device_table()[slot].algorithm == algorithm) return slot;
    }
    return 0;
}

// Parts that report a low VPP in their status register.
bool is_status_register_row(std::size_t algorithm) {
    return algorithm == 4 || algorithm == 14 || algorithm == 16 || algorithm == 21;
}

// Parts programmed with 12 V on VPP.
bool needs_12_volts(std::size_t algorithm) {
    return algorithm == 0 || algorithm == 1 || algorithm == 7 || algorithm == 11 ||
           is_status_register_row(algorithm);
}

enum class Fault { program_stuck, erase_stuck, vpp_low };

struct Outcome {
    std::int16_t result = 0;
    bool faulted = false;
    std::uint32_t fault_offset = 0;
};

Outcome run_with_fault(std::size_t algorithm, Fault fault, FlashOp AlgorithmOps::*op) {
    const FlashDevice& row = builtin_device_table()[first_slot_of(algorithm)];
    FlashRig rig(std::string(device_row_name(row)), [&](sim::FlashConfig& f) {
        f.program_never_completes = fault == Fault::program_stuck;
        f.erase_never_completes = fault == Fault::erase_stuck;
        f.vpp_low = fault == Fault::vpp_low;
    });
    const std::uint32_t length = std::min<std::uint32_t>(256, block_length(rig));
    std::fill_n(rig.cells().begin(), length, 0x00);
    if (op == &AlgorithmOps::program) std::fill_n(rig.cells().begin(), length, 0xFF);
    Outcome out;
    const LinearAddress block = rig.base();
    const auto end = rig.run([&](Program& p) {
        p.hw.write8(ZERO_BYTE, 0x00);
        p.hw.write_block(IMAGE, pattern(length, 7));
        out.result = (algorithm_table[algorithm].*op)(p, block,
                                                      op == &AlgorithmOps::zero ? ZERO_BYTE : IMAGE,
                                                      length, op == &AlgorithmOps::zero ? 0 : 1);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    out.faulted = (rig.program.run.state & RS_WRITE_FAULT) != 0;
    out.fault_offset = rig.program.run.fault_offset - block;
    return out;
}

class AlgorithmRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AlgorithmRow, a_program_that_never_completes_fails_at_its_first_byte) {
    const std::size_t algorithm = GetParam();
    const Outcome out = run_with_fault(algorithm, Fault::program_stuck, &AlgorithmOps::program);
    EXPECT_EQ(out.result, FLASH_WRITE_FAILED);
    EXPECT_TRUE(out.faulted);
    // Page parts poll the page's last byte.
    EXPECT_LT(out.fault_offset, 256u);
}

TEST_P(AlgorithmRow, an_erase_that_never_completes_fails_with_35) {
    const std::size_t algorithm = GetParam();
    if (algorithm_table[algorithm].erase == &no_flash_op) GTEST_SKIP() << "no erase";
    const Outcome out = run_with_fault(algorithm, Fault::erase_stuck, &AlgorithmOps::erase);
    EXPECT_EQ(out.result, FLASH_ERASE_FAILED);
    EXPECT_TRUE(out.faulted);
    EXPECT_LT(out.fault_offset, 256u);
}

TEST_P(AlgorithmRow, vpp_low_fails_program_and_erase_as_the_part_reports_it) {
    const std::size_t algorithm = GetParam();
    if (!needs_12_volts(algorithm)) GTEST_SKIP() << "no VPP";
    const bool status = is_status_register_row(algorithm);
    const Outcome program = run_with_fault(algorithm, Fault::vpp_low, &AlgorithmOps::program);
    EXPECT_EQ(program.result, status ? FLASH_VPP_LOW : FLASH_WRITE_FAILED);
    EXPECT_TRUE(program.faulted);
    if (algorithm_table[algorithm].erase != &no_flash_op) {
        const Outcome erase = run_with_fault(algorithm, Fault::vpp_low, &AlgorithmOps::erase);
        EXPECT_EQ(erase.result, status ? FLASH_VPP_LOW : FLASH_ERASE_FAILED);
        EXPECT_TRUE(erase.faulted);
    }
}

INSTANTIATE_TEST_SUITE_P(EachAlgorithm, AlgorithmRow,
                         ::testing::Range<std::size_t>(0, ALGORITHM_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "row" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kerfly::testing
