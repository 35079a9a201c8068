// The single-cycle command routines against the simulated parts: the cycles each writes,
// and how each ends when the part does not do what it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "flash/algorithms.h"
#include "flash_rig.h"
#include "machine/services.h"
#include "sim/board/rtc.h"
#include "sim/flash/single_cycle_part.h"

namespace kerfly::testing {
namespace {

// (offset from the part's first byte, value)
using Write = std::pair<std::uint32_t, std::uint16_t>;
using Writes = std::vector<Write>;
using Adjust = std::function<void(sim::FlashConfig&)>;

std::size_t count_writes(const Writes& writes, std::uint32_t offset, std::uint16_t value) {
    return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), Write{offset, value}));
}

std::size_t count_reads(const BusLog& log, LinearAddress a, std::uint16_t value) {
    return static_cast<std::size_t>(std::count_if(
        log.cycles.begin(), log.cycles.end(),
        [&](const BusCycle& c) { return !c.write && c.address == a && c.value == value; }));
}

void put_source(Program& p, std::span<const std::uint8_t> bytes) {
    p.hw.write_block(FlashRig::SCRATCH, bytes);
}

// The 28SF040 powers up software-protected; this read sequence lifts it.
void unprotect_sst(Program& p, LinearAddress base) {
    for (const std::uint32_t offset : sim::flash::SingleCyclePart::SST_UNPROTECT_READS) {
        p.hw.read8(base + offset);
    }
}

// Holds the clock's divider in reset: no update ever starts, so no time-out is ever seen
// to expire and only the silent-clock bound can end a wait.
void hold_clock(Program& p) {
    constexpr std::uint8_t REGISTER_A = sim::Rtc::REG_A | sim::Rtc::INDEX_NMI_DISABLE;
    write_cmos(p.hw, REGISTER_A, read_cmos(p.hw, REGISTER_A) | sim::Rtc::A_DIVIDER_MASK);
}

// Cells that miss their first program: bit 0 stays set, so the state machine reports a
// program error; the next program of the same cell takes.
void marginal_cells(FlashRig& rig, std::set<std::uint32_t> offsets) {
    sim::flash::FlashPart& part = rig.part();
    part.observe([&part, offsets,
                  seen = std::set<std::uint32_t>{}](const sim::flash::OperationReport& r) mutable {
        if (r.operation != sim::flash::Operation::program || !offsets.contains(r.offset)) return;
        std::vector<sim::flash::Faults::StuckBits>& stuck = part.faults().stuck;
        if (seen.insert(r.offset).second) {
            stuck.push_back({r.offset, 0x01, 0x01});
        } else {
            std::erase_if(stuck, [&](const auto& s) { return s.offset == r.offset; });
        }
    });
}

void expect_fault_at(const Program& p, LinearAddress a) {
    EXPECT_NE(p.run.state & RS_WRITE_FAULT, 0u);
    EXPECT_EQ(p.run.fault_offset, a);
}

struct NamedOp {
    const char* name;
    FlashOp op;
};

TEST(SingleCycle, a_length_of_zero_succeeds_without_a_bus_cycle) {
    const std::array<NamedOp, 13> ops = {{
        {"program_embedded", program_embedded},
        {"erase_embedded", erase_embedded},
        {"program_pulse", program_pulse},
        {"erase_pulse", erase_pulse},
        {"program_pulse_toggle", program_pulse_toggle},
        {"erase_pulse_toggle", erase_pulse_toggle},
        {"program_status", program_status},
        {"program_status_word", program_status_word},
        {"erase_status", erase_status},
        {"erase_status_unlock", erase_status_unlock},
        {"program_byte_dq7", program_byte_dq7},
        {"erase_sector_256", erase_sector_256},
        {"program_byte_toggle", program_byte_toggle},
    }};
    FlashRig rig("Intel 28F001 BX-T");
    const auto end = rig.run([&](Program& p) {
        rig.log.recording = true;
        for (const NamedOp& o : ops) {
            EXPECT_EQ(o.op(p, rig.base(), FlashRig::SCRATCH, 0, 1), 0) << o.name;
            EXPECT_TRUE(rig.log.cycles.empty()) << o.name;
            rig.log.cycles.clear();
        }
    });
    EXPECT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(rig.program.run.state & RS_WRITE_FAULT, 0u);
}

// As the zero operation: one source byte of 0x00, step 0.
TEST(SingleCyclePulse, zero_operation_programs_every_byte_to_00_then_leaves_read_mode_at_the_last) {
    for (const char* part : {"Intel 28F010", "MX 28F1000"}) {
        SCOPED_TRACE(part);
        FlashRig rig(part);
        constexpr std::uint32_t AT = 0x100;
        constexpr std::uint32_t LENGTH = 32;
        rig.cells()[AT + 5] = 0x00;  // already zero: still pulsed and verified
        rig.cells()[AT + 9] = 0x3C;
        std::int16_t result = -1;
        const auto end = rig.run([&](Program& p) {
            // The byte after the zero is one a routine that advanced the source would use.
            put_source(p, std::array<std::uint8_t, 2>{0x00, 0x5A});
            rig.log.recording = true;
            result = program_pulse(p, rig.base() + AT, FlashRig::SCRATCH, LENGTH, 0);
        });
        ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(result, 0);
        for (std::uint32_t i = 0; i < LENGTH; ++i) EXPECT_EQ(rig.cells()[AT + i], 0x00) << i;
        EXPECT_EQ(rig.cells()[AT - 1], 0xFF);
        EXPECT_EQ(rig.cells()[AT + LENGTH], 0xFF);

        // FF FF, then pulses of 40 00 C0 at one byte each, byte after byte, then 00.
        const Writes w = rig.log.writes(rig.base());
        ASSERT_GE(w.size(), 3u + 3 * LENGTH);
        ASSERT_EQ((w.size() - 3) % 3, 0u);
        EXPECT_EQ(w[0], (Write{AT, 0xFF}));
        EXPECT_EQ(w[1], (Write{AT, 0xFF}));
        EXPECT_EQ(w.back(), (Write{AT + LENGTH - 1, 0x00}));
        std::uint32_t byte = AT;
        for (std::size_t i = 2; i + 1 < w.size(); i += 3) {
            ASSERT_TRUE(w[i].first == byte || w[i].first == byte + 1) << "write " << i;
            byte = w[i].first;
            EXPECT_EQ(w[i], (Write{byte, 0x40}));
            EXPECT_EQ(w[i + 1], (Write{byte, 0x00}));
            EXPECT_EQ(w[i + 2], (Write{byte, 0xC0}));
        }
        EXPECT_EQ(byte, AT + LENGTH - 1);
    }
}

TEST(SingleCyclePulse, program_gives_up_on_a_byte_after_its_25th_pulse) {
    constexpr std::uint32_t AT = 0x100;
    constexpr std::uint32_t STUCK = AT + 2;
    FlashRig rig("Intel 28F010", [](sim::FlashConfig& f) {
        f.stuck_bits.push_back({STUCK, 0x01, 0x01});
    });
    std::int16_t result = 0;
    const auto end = rig.run([&](Program& p) {
        put_source(p, std::array<std::uint8_t, 1>{0x00});
        rig.log.recording = true;
        result = program_pulse(p, rig.base() + AT, FlashRig::SCRATCH, 4, 0);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, FLASH_WRITE_FAILED);
    expect_fault_at(rig.program, rig.base() + STUCK);
    const Writes w = rig.log.writes(rig.base());
    EXPECT_EQ(count_writes(w, STUCK, 0x40), 25u);
    // No command follows the last failed pulse: its verify is the last cycle.
    EXPECT_EQ(w.back(), (Write{STUCK, 0xC0}));
    EXPECT_EQ(rig.cells()[AT + 1], 0x00);
    EXPECT_EQ(rig.cells()[AT + 3], 0xFF);
}

// The next pulse goes to the byte that failed its verify, not back to the first. The
// model draws 50 to 100 erase pulses for each byte of a 28F010 from its address and lets
// no test choose them, so the pulses each byte takes are read from the cycles; the
// bytes left 0xFF take none.
TEST(SingleCyclePulse, erase_pulses_at_the_byte_that_failed_and_verifies_each_byte_from_there_on) {
    constexpr std::uint32_t LENGTH = 16;
    FlashRig rig("Intel 28F010");
    for (const std::uint32_t a : {0, 3, 7, 11}) rig.cells()[a] = 0x00;
    std::int16_t result = -1;
    const auto end = rig.run([&](Program& p) {
        rig.log.recording = true;
        result = erase_pulse(p, rig.base(), FlashRig::SCRATCH, LENGTH, 0);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, 0);
    for (std::uint32_t a = 0; a < LENGTH; ++a) EXPECT_EQ(rig.cells()[a], 0xFF) << a;

    const Writes w = rig.log.writes(rig.base());
    Writes expected = {{0, 0xFF}, {0, 0xFF}};
    std::size_t later_pulses = 0;
    for (std::uint32_t a = 0; a < LENGTH; ++a) {
        const std::size_t pulses = count_writes(w, a, 0x20) / 2;
        if (a == 0) {
            EXPECT_GT(pulses, 1u);
        } else {
            expected.push_back({a, 0xA0});
            later_pulses += pulses;
        }
        for (std::size_t i = 0; i < pulses; ++i) {
            expected.insert(expected.end(), {{a, 0x20}, {a, 0x20}, {a, 0xA0}});
        }
    }
    expected.push_back({LENGTH - 1, 0x00});
    EXPECT_GT(later_pulses, 0u);
    EXPECT_EQ(w, expected);
}

TEST(SingleCyclePulse, erase_gives_up_after_1000_pulses_in_the_call) {
    FlashRig rig("Intel 28F010", [](sim::FlashConfig& f) { f.erase_never_completes = true; });
    rig.cells()[0] = 0x00;
    std::int16_t result = 0;
    const auto end = rig.run([&](Program& p) {
        rig.log.recording = true;
        result = erase_pulse(p, rig.base(), FlashRig::SCRATCH, rig.size(), 0);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, FLASH_ERASE_FAILED);
    expect_fault_at(rig.program, rig.base());
    const Writes w = rig.log.writes(rig.base());
    EXPECT_EQ(count_writes(w, 0, 0x20), 2000u);
    EXPECT_EQ(w.back(), (Write{0, 0xA0}));
}

struct ProgramStatusCase {
    const char* name;
    std::function<void(FlashRig&)> fault;
    std::int16_t result;
    std::uint32_t failing;       // index of the byte the call ends at
    std::size_t program_issues;  // 40 cycles in all
};

// Four error statuses end the call, whichever bytes they come from.
TEST(SingleCycleStatus, program_takes_four_error_statuses_per_call) {
    constexpr std::uint32_t AT = 0x1000;
    const std::vector<ProgramStatusCase> cases = {
        {"each of four bytes fails once",
         [](FlashRig& rig) {
             marginal_cells(rig, {AT, AT + 1, AT + 2, AT + 3});
         },
         FLASH_WRITE_FAILED, 3, 7},
        {"VPP low", [](FlashRig& rig) { rig.part().faults().vpp_low = true; }, FLASH_VPP_LOW, 0, 4},
    };
    const std::array<std::uint8_t, 6> data = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    for (const ProgramStatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig("Intel 28F001 BX-T");
        c.fault(rig);
        std::int16_t result = 0;
        const auto end = rig.run([&](Program& p) {
            put_source(p, data);
            rig.log.recording = true;
            result = program_status(p, rig.base() + AT, FlashRig::SCRATCH, data.size(), 1);
        });
        ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(result, c.result);
        expect_fault_at(rig.program, rig.base() + AT + c.failing);
        const Writes w = rig.log.writes(rig.base());
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0], (Write{AT, 0xFF}));
        EXPECT_EQ(w[1], (Write{AT, 0x50}));
        EXPECT_EQ(w.back(), (Write{AT + c.failing, 0xFF}));
        std::size_t issues = 0;
        std::size_t clears = 0;
        for (const auto& [offset, value] : w) {
            issues += value == 0x40;
            clears += value == 0x50;
        }
        EXPECT_EQ(issues, c.program_issues);
        EXPECT_EQ(clears, 4u);  // one at the start, one before each of three retries
        for (std::uint32_t i = 0; i < c.failing; ++i) EXPECT_EQ(rig.cells()[AT + i], data[i]) << i;
        EXPECT_EQ(rig.cells()[AT + c.failing + 1], 0xFF);
    }
}

struct EraseStatusCase {
    const char* name;
    Adjust adjust;
    std::int16_t result;
    std::uint8_t status;
    std::size_t status_reads;  // reads that gave that status
};

// An erase error is not cleared and the erase not issued again: it uses up the four
// attempts. A status of B0 (erase and program error together) comes only from an erase
// setup without its confirm, which erase_status never writes, so no model here shows it.
TEST(SingleCycleStatus, erase_ends_on_the_status_it_reads) {
    const std::vector<EraseStatusCase> cases = {
        {"VPP low", [](sim::FlashConfig& f) { f.vpp_low = true; }, FLASH_VPP_LOW, 0xA8, 1},
        {"a locked boot block",
         [](sim::FlashConfig& f) { f.boot_block_unlock = sim::BoardLine::off; }, FLASH_ERASE_FAILED,
         0xA0, 4},
    };
    constexpr std::uint32_t BOOT_BLOCK = 0x1E000;
    constexpr std::uint32_t BOOT_BLOCK_BYTES = 0x2000;
    for (const EraseStatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig("Intel 28F001 BX-T", c.adjust);
        std::int16_t result = 0;
        const auto end = rig.run([&](Program& p) {
            rig.log.recording = true;
            result =
                erase_status(p, rig.base() + BOOT_BLOCK, FlashRig::SCRATCH, BOOT_BLOCK_BYTES, 0);
        });
        ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(result, c.result);
        expect_fault_at(rig.program, rig.base() + BOOT_BLOCK);
        const Writes w = rig.log.writes(rig.base());
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(
            Writes(w.begin(), w.begin() + 4),
            (Writes{
                {BOOT_BLOCK, 0xFF}, {BOOT_BLOCK, 0x50}, {BOOT_BLOCK, 0x20}, {BOOT_BLOCK, 0xD0}}));
        EXPECT_EQ(w.back(), (Write{BOOT_BLOCK, 0xFF}));
        EXPECT_EQ(count_reads(rig.log, rig.base() + BOOT_BLOCK, c.status), c.status_reads);
    }
}

// The 0x10-program part with toggle polling is modelled by the 28SF040 model: its status
// toggles while it programs and a stuck bit simply reads stuck.
TEST(SingleCycleToggle, program_fails_at_once_on_a_byte_that_settles_wrong) {
    constexpr std::uint32_t AT = 0x200;
    FlashRig rig("SST 28SF040/28VF040A", [](sim::FlashConfig& f) {
        f.stuck_bits.push_back({AT + 1, 0x80, 0x80});
    });
    std::int16_t result = 0;
    const auto end = rig.run([&](Program& p) {
        unprotect_sst(p, rig.base());
        put_source(p, std::array<std::uint8_t, 3>{0x11, 0x22, 0x33});
        rig.log.recording = true;
        result = program_byte_toggle(p, rig.base() + AT, FlashRig::SCRATCH, 3, 1);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, FLASH_WRITE_FAILED);
    expect_fault_at(rig.program, rig.base() + AT + 1);
    EXPECT_EQ(
        rig.log.writes(rig.base()),
        (Writes{
            {AT, 0xFF}, {AT, 0x10}, {AT, 0x11}, {AT + 1, 0x10}, {AT + 1, 0x22}, {AT + 1, 0xFF}}));
    EXPECT_EQ(rig.cells()[AT], 0x11);
    EXPECT_EQ(rig.cells()[AT + 2], 0xFF);
}

struct ReadIdCase {
    const char* part;
    const char* routine;
    ReadIdOp op;
    std::uint32_t id_offset;
    std::uint16_t id;
    Writes writes;
    std::uint32_t base_offset = 0;
};

TEST(SingleCycleReadId, reads_maker_and_device_and_leaves_the_part_as_its_routine_says) {
    const Writes single = {{0, 0xFF}, {0, 0x90}, {0, 0xFF}};
    const std::vector<ReadIdCase> cases = {
        {"AMD 28F010A", "read_id_single", read_id_single, 1, 0xA201, single},
        {"Intel 28F010", "read_id_single", read_id_single, 1, 0xB489, single},
        {"Intel 28F001 BX-T", "read_id_single", read_id_single, 1, 0x9489, single},
        {"SST 28SF040/28VF040A", "read_id_single", read_id_single, 1, 0x04BF, single},
        {"Sharp LH28F020", "read_id_single", read_id_single, 1, 0x32B0, single},
        // Words 0x0089 and 0x8894: the list's device 0x64.
        {"Intel 28F400 B3", "read_id_single_word", read_id_single_word, 2, 0x6489, single},
        // Device word 0x9400.
        {"Intel 28F400 B3", "read_id_single_word", read_id_single_word, 1, 0xFFFF, single},
        // Maker word 0x9489.
        {"Intel 28F001 BX-T", "read_id_single_word", read_id_single_word, 1, 0xFFFF, single},
        // Maker word 0x8894 as well as the device word: not a maker code.
        {"Intel 28F400 B3",
         "read_id_single_word",
         read_id_single_word,
         2,
         0xFFFF,
         {{2, 0xFF}, {2, 0x90}, {2, 0xFF}},
         2},
        {"MX 28F1000", "read_id_repeat", read_id_repeat, 1, 0x11C2, {{0, 0x90}, {1, 0x90}}},
        // The device code comes from the second word whatever ID address is given.
        {"Intel 28F400 B3", "read_id_single_x16", read_id_single_x16, 1, 0x9489, single},
    };
    for (const ReadIdCase& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.routine);
        FlashRig rig(c.part);
        std::uint16_t id = 0;
        const auto end = rig.run([&](Program& p) {
            rig.log.recording = true;
            id = c.op(p, rig.base() + c.base_offset, rig.base() + c.id_offset);
        });
        ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(rig.log.writes(rig.base()), c.writes);
    }
}

// No model toggles DQ6 after a 40h program setup except the MX 28F2000's, so only the
// erase wait is shown; the 28SF040 toggles for good during an erase that never ends.
TEST(SingleCycleTimeOut, erase_pulse_toggle_gives_up_on_a_toggle_that_never_settles) {
    FlashRig rig("SST 28SF040/28VF040A",
                 [](sim::FlashConfig& f) { f.erase_never_completes = true; });
    std::int16_t result = 0;
    const auto end = rig.run([&](Program& p) {
        unprotect_sst(p, rig.base());
        rig.log.recording = true;
        result = erase_pulse_toggle(p, rig.base(), FlashRig::SCRATCH, 0x100, 0);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, FLASH_ERASE_FAILED);
    expect_fault_at(rig.program, rig.base());
    EXPECT_EQ(rig.log.writes(rig.base()), (Writes{{0, 0xFF}, {0, 0xFF}, {0, 0x20}, {0, 0xD0}}));
}

struct StoppedClockCase {
    const char* name;
    FlashOp op;
    Adjust adjust;
    std::int16_t result;
    std::uint64_t timeouts;  // silent-clock bounds the call lasts
};

// A clock held mid-run never shows an expiry; the silent-clock bound still ends the
// wait, and erase_status takes each such time-out as one of its four attempts.
TEST(SingleCycleTimeOut, status_polls_end_when_the_clock_stops) {
    const std::vector<StoppedClockCase> cases = {
        {"program_status", program_status,
         [](sim::FlashConfig& f) { f.program_never_completes = true; }, FLASH_WRITE_FAILED, 1},
        {"erase_status", erase_status, [](sim::FlashConfig& f) { f.erase_never_completes = true; },
         FLASH_ERASE_FAILED, 4},
    };
    constexpr std::uint64_t SILENT_NS = 50 * sim::NS_PER_MS;  // keeps the test short
    for (const StoppedClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig("Intel 28F001 BX-T", c.adjust);
        std::int16_t result = 0;
        std::uint64_t took_ns = 0;
        const auto end = rig.run([&](Program& p) {
            put_source(p, std::array<std::uint8_t, 1>{0x00});
            hold_clock(p);
            p.flash.silent_clock_ns = SILENT_NS;
            rig.log.recording = true;
            const std::uint64_t before = rig.now_ns();
            result = c.op(p, rig.base(), FlashRig::SCRATCH, 4, 1);
            took_ns = rig.now_ns() - before;
        });
        ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
        EXPECT_EQ(result, c.result);
        expect_fault_at(rig.program, rig.base());
        EXPECT_EQ(rig.log.writes(rig.base()).back(), (Write{0, 0xFF}));
        // The bound counts a floor of the time, so each lasts a little longer.
        EXPECT_EQ(took_ns / SILENT_NS, c.timeouts) << took_ns;
    }
}

// A byte that will not program: the part raises DQ5 and stays busy until reset, so every
// check fails at once and the program goes out again; with the clock held only the
// silent-clock bound ends the loop.
TEST(SingleCycleTimeOut, reissues_end_when_the_clock_stops) {
    constexpr std::uint32_t STUCK = 0x40;
    FlashRig rig("AMD 28F010A", [](sim::FlashConfig& f) {
        f.stuck_bits.push_back({STUCK, 0x01, 0x01});
    });
    std::int16_t result = 0;
    const auto end = rig.run([&](Program& p) {
        put_source(p, std::array<std::uint8_t, 1>{0x00});
        hold_clock(p);
        p.flash.silent_clock_ns = sim::NS_PER_MS;
        rig.log.recording = true;
        result = program_embedded(p, rig.base() + STUCK, FlashRig::SCRATCH, 1, 0);
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(result, FLASH_WRITE_FAILED);
    expect_fault_at(rig.program, rig.base() + STUCK);
    EXPECT_GT(count_writes(rig.log.writes(rig.base()), STUCK, 0x10), 1u);
}

}  // namespace
}  // namespace kerfly::testing
