// The unlock-sequence routines on simulated parts: the bus cycles they write, how they
// poll, re-issue and erase sector after sector, and how they end when a part or the
// clock fails them. Command bytes and offsets are written out as the data sheets give
// them, not taken from the routines' constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "flash/algorithms.h"
#include "flash_rig.h"
#include "machine/services.h"
#include "sim/board/rtc.h"

namespace kerfly::testing {
namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

constexpr std::uint64_t NS_PER_MS = 1'000'000;
constexpr std::uint64_t NS_PER_S = 1'000'000'000;

// AA 55 <command> at the standard unlock offsets from the command base b.
void add_command(Writes& w, std::uint32_t b, std::uint8_t command) {
    w.insert(w.end(), {{b + 0x5555, 0xAA}, {b + 0x2AAA, 0x55}, {b + 0x5555, command}});
}

void add_erase_setup(Writes& w, std::uint32_t b) {
    add_command(w, b, 0x80);
    w.insert(w.end(), {{b + 0x5555, 0xAA}, {b + 0x2AAA, 0x55}});
}

// Sector erases at the given offsets of a part whose commands go to base offset 0, then
// the exit.
Writes sector_erases(const std::vector<std::uint32_t>& at) {
    Writes w;
    for (const std::uint32_t sector : at) {
        add_erase_setup(w, 0);
        w.emplace_back(sector, 0x30);
    }
    add_command(w, 0, 0xF0);
    return w;
}

void fill(FlashRig& rig, std::uint32_t offset, std::uint32_t length, std::uint8_t value) {
    std::fill_n(rig.cells().begin() + offset, length, value);
}

bool all_equal(FlashRig& rig, std::uint32_t offset, std::uint32_t length, std::uint8_t value) {
    return std::all_of(rig.cells().begin() + offset, rig.cells().begin() + offset + length,
                       [&](std::uint8_t c) { return c == value; });
}

void put_source(Program& p, std::vector<std::uint8_t> bytes) {
    p.hw.write_block(FlashRig::SCRATCH, bytes);
}

// ---- Byte program ------------------------------------------------------------------

// Bit 7 of the byte stuck at 1: a 0x00 written there never reads back, so the
// part keeps reporting busy, raises DQ5 at its time limit and waits for a reset.
constexpr std::uint32_t STUCK_AT = 0x1234;
void stuck_bit_7(sim::FlashConfig& f) {
    f.stuck_bits.push_back({STUCK_AT, 0x80, 0x80});
}

TEST(JedecProgram, dq5_with_a_wrong_dq7_issues_the_unlock_command_and_data_again) {
    FlashRig rig("AMD 29F010", stuck_bit_7);
    std::int16_t result = 0;
    rig.run([&](Program& p) {
        put_source(p, {0x00});
        // Time-outs by the silent-clock bound keep the failing run and its log short.
        p.flash.silent_clock_ns = sim::NS_PER_MS;
        rig.log.recording = true;
        result = program_jedec_std(p, rig.base() + STUCK_AT, FlashRig::SCRATCH, 1, 1);
    });
    EXPECT_EQ(result, FLASH_WRITE_FAILED);

    Writes once;
    add_command(once, 0, 0xA0);
    once.emplace_back(STUCK_AT, 0x00);
    const Writes writes = rig.log.writes(rig.base());
    const auto n = static_cast<std::ptrdiff_t>(once.size());
    ASSERT_GE(writes.size(), 2 * once.size());
    EXPECT_EQ(Writes(writes.begin(), writes.begin() + n), once);
    EXPECT_EQ(Writes(writes.begin() + n, writes.begin() + 2 * n), once);

    // The read just before the second issue showed DQ5, with DQ7 still unlike the data.
    const auto& cycles = rig.log.cycles;
    std::size_t writes_seen = 0;
    const auto second_issue = std::find_if(cycles.begin(), cycles.end(), [&](const BusCycle& c) {
        return c.write && ++writes_seen > once.size();
    });
    ASSERT_NE(second_issue, cycles.end());
    const BusCycle& before = *(second_issue - 1);
    EXPECT_FALSE(before.write);
    EXPECT_EQ(before.value & 0xA0, 0xA0) << std::hex << before.value;

    Writes exit;
    add_command(exit, 0, 0xF0);
    EXPECT_EQ(Writes(writes.end() - 3, writes.end()), exit);
}

TEST(JedecProgram, byte_that_never_reads_back_fails_after_three_clock_timeouts) {
    FlashRig rig("AMD 29F010", stuck_bit_7);
    std::int16_t result = 0;
    std::uint64_t elapsed_ns = 0;
    std::array<std::uint8_t, 2> after{};
    rig.run([&](Program& p) {
        put_source(p, {0x00});
        const std::uint64_t start = rig.now_ns();
        result = program_jedec_std(p, rig.base() + STUCK_AT, FlashRig::SCRATCH, 1, 1);
        elapsed_ns = rig.now_ns() - start;
        after = {p.hw.read8(rig.base() + STUCK_AT), p.hw.read8(rig.base() + STUCK_AT)};
    });
    EXPECT_EQ(result, FLASH_WRITE_FAILED);
    EXPECT_NE(rig.program.run.state & RS_WRITE_FAULT, 0u);
    EXPECT_EQ(rig.program.run.fault_offset, rig.base() + STUCK_AT);
    // A time-out lasts 3 to 4 s: two end by 8 s, three take at least 9.
    EXPECT_GT(elapsed_ns, 9 * NS_PER_S);
    EXPECT_LT(elapsed_ns, 13 * NS_PER_S);
    // The exit took the part out of its busy state: it reads its cell again.
    EXPECT_EQ(after, (std::array<std::uint8_t, 2>{0x80, 0x80}));
}

// ---- Page zero ---------------------------------------------------------------------

TEST(JedecPageZero, each_128_byte_page_follows_its_own_six_cycle_protection_off_command) {
    FlashRig rig("ATMEL 29C010");
    constexpr std::uint32_t TARGET = 0x4000;
    constexpr std::uint32_t LENGTH = 4096;
    fill(rig, TARGET, LENGTH, 0x5A);
    std::int16_t result = -1;
    rig.run([&](Program& p) {
        put_source(p, {0x00});
        rig.log.recording = true;
        result = page_zero_128(p, rig.base() + TARGET, FlashRig::SCRATCH, LENGTH, 0);
    });
    EXPECT_EQ(result, 0);

    Writes expected;
    for (std::uint32_t page = TARGET; page < TARGET + LENGTH; page += 128) {
        add_erase_setup(expected, 0);
        expected.emplace_back(0x5555, 0x20);
        for (std::uint32_t i = 0; i < 128; ++i) expected.emplace_back(page + i, 0x00);
    }
    EXPECT_EQ(rig.log.writes(rig.base()), expected);
    EXPECT_TRUE(all_equal(rig, TARGET, LENGTH, 0x00));
}

// ---- Erase -------------------------------------------------------------------------

TEST(JedecSectorErase4k, block_of_0x1800_bytes_at_a_4k_boundary_erases_two_sectors) {
    FlashRig rig("SST 39SF040");
    fill(rig, 0x3000, 0x3000, 0x00);
    std::int16_t result = -1;
    rig.run([&](Program& p) {
        rig.log.recording = true;
        result = sector_erase_4k(p, rig.base() + 0x3000, 0, 0x1800, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.log.writes(rig.base()), sector_erases({0x3000, 0x4000}));
    EXPECT_TRUE(all_equal(rig, 0x3000, 0x2000, 0xFF));
    EXPECT_TRUE(all_equal(rig, 0x5000, 0x1000, 0x00));
}

// The V29C51002T erases 512 bytes at a time, so the routine's 1 KB sector keeps its
// last byte programmed: the erase goes out again at the sector's first byte, and each
// blank check starts there again, until the time-outs end the call.
TEST(JedecSectorErase1k, sector_left_not_blank_is_erased_and_checked_again_from_its_first_byte) {
    FlashRig rig("Mosel V29C51002T");
    constexpr std::uint32_t SECTOR = 0x800;
    constexpr std::uint32_t LAST = SECTOR + 0x3FF;
    rig.cells()[LAST] = 0x00;
    std::int16_t result = 0;
    rig.run([&](Program& p) {
        // Above the polls of one erase, so a few passes run before the call ends; keeps
        // the log short.
        p.flash.silent_clock_ns = 35 * sim::NS_PER_MS;
        rig.log.recording = true;
        result = sector_erase_1k(p, rig.base() + SECTOR, 0, 0x400, 0);
    });
    EXPECT_EQ(result, FLASH_ERASE_FAILED);
    EXPECT_EQ(rig.program.run.fault_offset, rig.base() + SECTOR);

    // Split the cycles into passes, one per erase byte.
    std::vector<std::vector<std::uint32_t>> reads_after_erase;
    for (const BusCycle& c : rig.log.cycles) {
        const std::uint32_t offset = c.address - rig.base();
        if (c.write && c.value == 0x30) {
            EXPECT_EQ(offset, SECTOR);
            reads_after_erase.emplace_back();
        } else if (!c.write && !reads_after_erase.empty()) {
            reads_after_erase.back().push_back(offset);
        }
    }
    ASSERT_GE(reads_after_erase.size(), 2u);
    reads_after_erase.pop_back();  // the pass the time-outs cut short
    for (const std::vector<std::uint32_t>& reads : reads_after_erase) {
        // Polls at the first byte, then the blank check from it up to the last byte.
        ASSERT_GE(reads.size(), 0x400u);
        std::vector<std::uint32_t> check(reads.end() - 0x400, reads.end());
        for (std::uint32_t i = 0; i < 0x400; ++i) ASSERT_EQ(check[i], SECTOR + i);
    }
}

// AMD 29F010: eight 16 KB sectors; the erase byte clears only the sector it goes to.
TEST(JedecSectorEraseStd, block_over_several_sectors_is_erased_sector_after_sector) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> programmed;  // offset, length
        std::uint32_t target;
        std::uint32_t length;
        std::vector<std::uint32_t> erased_at;
    };
    const Case cases[] = {
        {"one sector, as it always was", {{0x4000, 0x4000}}, 0x4000, 0x4000, {0x4000}},
        {"three sectors", {{0x0000, 0xC000}}, 0x0000, 0xC000, {0x0000, 0x4000, 0x8000}},
        {"a blank sector is passed over",
         {{0x0000, 0x4000}, {0x8000, 0x4000}},
         0x0000,
         0xC000,
         {0x0000, 0x8000}},
        {"only the last byte is left", {{0x8000, 1}}, 0x4000, 0x4001, {0x4000, 0x8000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig("AMD 29F010");
        for (const auto& [offset, length] : c.programmed) fill(rig, offset, length, 0x00);
        std::int16_t result = -1;
        rig.run([&](Program& p) {
            rig.log.recording = true;
            result = sector_erase_std(p, rig.base() + c.target, 0, c.length, 0);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rig.log.writes(rig.base()), sector_erases(c.erased_at));
        EXPECT_TRUE(all_equal(rig, c.target, c.length, 0xFF));
    }
}

TEST(JedecChipErase, erases_the_whole_chip_whether_or_not_the_block_is_blank) {
    // Whether the pass needs the erase at all is the block steps' decision: the
    // routine always erases, and what lies outside the block goes with it.
    const struct {
        const char* name;
        bool block_programmed;
    } cases[] = {{"blank block", false}, {"programmed block", true}};
    constexpr std::uint32_t BLOCK = 0x8000;
    constexpr std::uint32_t OTHER = 0x100;  // programmed outside the block
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig("SST 39SF010");
        rig.cells()[OTHER] = 0x00;
        if (c.block_programmed) fill(rig, BLOCK, 0x1000, 0x00);
        std::int16_t result = -1;
        rig.run([&](Program& p) {
            rig.log.recording = true;
            result = chip_erase_toggle(p, rig.base() + BLOCK, 0, 0x1000, 0);
        });
        EXPECT_EQ(result, 0);
        Writes expected;
        add_erase_setup(expected, 0);
        expected.emplace_back(0x5555, 0x10);
        add_command(expected, 0, 0xF0);
        EXPECT_EQ(rig.log.writes(rig.base()), expected);
        EXPECT_TRUE(all_equal(rig, BLOCK, 0x1000, 0xFF));
        EXPECT_EQ(rig.cells()[OTHER], 0xFF);
    }
}

// ---- Read ID -----------------------------------------------------------------------

TEST(JedecReadIdNext, reads_the_device_at_b_plus_1_and_exits_at_the_entry_offsets) {
    FlashRig rig("Winbond W49F002");
    std::uint16_t id = 0;
    rig.run([&](Program& p) {
        rig.log.recording = true;
        // The ID address is not used by this routine.
        id = read_id_jedec_next(p, rig.base(), rig.base() + 0x2345);
    });
    EXPECT_EQ(id, 0x0BDA);
    const LinearAddress b = rig.base();
    const std::vector<BusCycle> expected = {
        {true, false, b + 0x5555, 0xAA}, {true, false, b + 0x2AAA, 0x55},
        {true, false, b + 0x5555, 0x90}, {false, false, b, 0xDA},
        {false, false, b + 1, 0x0B},     {true, false, b + 0x5555, 0xAA},
        {true, false, b + 0x2AAA, 0x55}, {true, false, b + 0x5555, 0xF0},
    };
    EXPECT_EQ(rig.log.cycles, expected);
}

TEST(JedecReadId, waits_at_least_40_ms_of_clock_time) {
    FlashRig rig("SST 39SF040");
    std::uint16_t id = 0;
    std::uint64_t elapsed_ns = 0;
    rig.run([&](Program& p) {
        const std::uint64_t start = rig.now_ns();
        id = read_id_jedec(p, rig.base(), rig.base() + 1);
        elapsed_ns = rig.now_ns() - start;
    });
    EXPECT_EQ(id, 0xB7BF);
    EXPECT_GE(elapsed_ns, 40 * NS_PER_MS);
}

// ---- Every routine -----------------------------------------------------------------

TEST(JedecRoutines, length_of_zero_does_nothing) {
    const std::pair<const char*, FlashOp> routines[] = {
        {"program_jedec_std", program_jedec_std},
        {"program_jedec_wide", program_jedec_wide},
        {"program_jedec_short", program_jedec_short},
        {"program_jedec_swapped", program_jedec_swapped},
        {"program_jedec_settle", program_jedec_settle},
        {"program_jedec_dq7", program_jedec_dq7},
        {"program_jedec_toggle", program_jedec_toggle},
        {"program_jedec_pause", program_jedec_pause},
        {"page_write_128", page_write_128},
        {"page_write_256", page_write_256},
        {"page_write_128_wait", page_write_128_wait},
        {"page_zero_128", page_zero_128},
        {"page_zero_256", page_zero_256},
        {"sector_erase_std", sector_erase_std},
        {"sector_erase_wide", sector_erase_wide},
        {"sector_erase_short", sector_erase_short},
        {"sector_erase_swapped", sector_erase_swapped},
        {"chip_erase_toggle", chip_erase_toggle},
        {"sector_erase_toggle", sector_erase_toggle},
        {"sector_erase_pause", sector_erase_pause},
        {"sector_erase_512", sector_erase_512},
        {"sector_erase_1k", sector_erase_1k},
        {"sector_erase_4k", sector_erase_4k},
    };
    FlashRig rig("SST 39SF040");
    fill(rig, 0, rig.size(), 0x00);
    rig.run([&](Program& p) {
        rig.log.recording = true;
        for (const auto& [name, routine] : routines) {
            EXPECT_EQ(routine(p, rig.base() + 0x1000, FlashRig::SCRATCH, 0, 1), 0) << name;
            EXPECT_TRUE(rig.log.cycles.empty()) << name;
            rig.log.cycles.clear();
        }
    });
    EXPECT_EQ(rig.program.run.state & RS_WRITE_FAULT, 0u);
}

// A clock stopped mid-run never reports a time-out; the silent-clock bound still ends every
// wait of a part that never finishes.
TEST(JedecRoutines, part_that_never_finishes_ends_the_call_with_a_stopped_clock) {
    using sim::Rtc;
    // DV2-0 = 11x holds the divider chain in reset; SET inhibits updates.
    constexpr std::uint8_t DIVIDER_HELD = 0x70;
    const struct {
        const char* part;
        FlashOp routine;
        bool erase;
        std::uint8_t clock_register;
        std::uint8_t clock_bits;
        std::int16_t result;
        std::uint32_t fault_offset;
    } cases[] = {
        {"AMD 29F010", program_jedec_std, false, Rtc::REG_A, DIVIDER_HELD, FLASH_WRITE_FAILED,
         0x2000},
        {"SST 39SF040", sector_erase_4k, true, Rtc::REG_B, Rtc::B_SET, FLASH_ERASE_FAILED, 0x2000},
        {"ATMEL 29C010", page_write_128, false, Rtc::REG_A, DIVIDER_HELD, FLASH_WRITE_FAILED,
         0x207F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        FlashRig rig(c.part, [&](sim::FlashConfig& f) {
            f.program_never_completes = !c.erase;
            f.erase_never_completes = c.erase;
        });
        if (c.erase) fill(rig, 0x2000, 0x1000, 0x00);
        std::int16_t result = 0;
        const auto end = rig.run([&](Program& p) {
            put_source(p, std::vector<std::uint8_t>(128, 0x00));
            p.flash.silent_clock_ns = 100 * sim::NS_PER_MS;  // keeps the test short
            write_cmos(p.hw, c.clock_register, read_cmos(p.hw, c.clock_register) | c.clock_bits);
            result = c.routine(p, rig.base() + 0x2000, FlashRig::SCRATCH, c.erase ? 0x1000 : 1, 1);
        });
        EXPECT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rig.program.run.fault_offset, rig.base() + c.fault_offset);
    }
}

}  // namespace
}  // namespace kerfly::testing
