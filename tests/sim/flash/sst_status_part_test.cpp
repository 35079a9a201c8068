// SST 28LF040 driven by the cycles of its row's algorithm: FFh 50h 20h D0h and 70h status
// reads for the erase, 10h PA/PD and the toggle bit for a program. Unlike the 28SF040A
// it takes them without unprotect reads.
#include "sim/flash/sst_status_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "part_rig.h"

namespace kerfly::sim::flash {
namespace {

using testing::with;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t READ_ARRAY = 0xFF, READ_ID = 0x90, READ_STATUS = 0x70, CLEAR_STATUS = 0x50,
                       PROGRAM = 0x10, ERASE = 0x20, ERASE_CONFIRM = 0xD0;
constexpr std::uint8_t DQ7 = 0x80, DQ6 = 0x40;
constexpr std::uint8_t SR_READY = 0x80, SR_ERASE_ERROR = 0x20, SR_PROGRAM_ERROR = 0x10;
// Used both in the spec and as the lower bounds in the tests, so the two can't drift apart.
constexpr std::uint64_t PROGRAM_NS = 35 * NS_PER_US, ERASE_NS = 2 * NS_PER_MS;
constexpr std::uint32_t BLOCK = 64 * KB;

PartSpec sst28lf040() {
    PartSpec params;
    params.name = "SST 28LF040        ";
    params.family = Family::sst_status;
    params.maker_id = 0xBF;
    params.device_id = 0x04;
    params.size_bytes = 512 * KB;
    // Eight 64 KB blocks make the 512 KB, so an erase here covers far more than one of the
    // 28SF040's 256-byte sectors.
    params.sectors = {{8, BLOCK}};
    params.byte_program = {PROGRAM_NS, PROGRAM_NS};
    params.sector_erase = {ERASE_NS, ERASE_NS};
    params.chip_erase = {20 * NS_PER_MS, 20 * NS_PER_MS};
    return params;
}

class Bus : public testing::PartBus {
  public:
    using PartBus::PartBus;

    // 70h, then status reads until bit 7 or limit_ns has passed; returns the last status.
    std::uint8_t wait_ready(std::uint32_t offset, std::uint64_t step_ns, std::uint64_t limit_ns) {
        const std::uint64_t deadline = now() + limit_ns;
        write(offset, READ_STATUS);
        std::uint8_t status = read(offset);
        while (!(status & SR_READY) && now() < deadline) {
            wait(step_ns);
            status = read(offset);
        }
        return status;
    }
    // Sends no 50h, so an error bit left by an earlier operation would still be in the status
    // afterwards. The part is busy once the third cycle is done.
    void program(std::uint32_t offset, std::uint8_t value) {
        cycles({{offset, READ_ARRAY}, {offset, PROGRAM}, {offset, value}});
    }
    // The 50h drops old error bits first, so the status read later belongs to this erase alone.
    void erase(std::uint32_t block) {
        cycles(
            {{block, READ_ARRAY}, {block, CLEAR_STATUS}, {block, ERASE}, {block, ERASE_CONFIRM}});
    }
};

struct Rig : testing::PartRig<SstStatusPart, Bus> {
    explicit Rig(Faults faults = {}) : PartRig(sst28lf040(), std::move(faults)) {}

    // Writes the cells directly, with no commands or bus time, and so can also turn 0 bits back
    // into 1.
    void fill(std::uint8_t value) { std::fill(part.cells().begin(), part.cells().end(), value); }
};

TEST(SstStatusPart, reads_its_codes_after_ffh_90h_then_ffh_reads_the_array) {
    Rig rig;
    // Differs from the device code 0x04, so the last read can tell the array from the identifier
    // view.
    rig.part.cells()[1] = 0x66;
    rig.run([&](Bus& bus) {
        bus.cycles({{0, READ_ARRAY}, {0, READ_ID}});
        EXPECT_EQ(bus.read(0), 0xBF);
        EXPECT_EQ(bus.read(1), 0x04);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(1), 0x66);
    });
}

TEST(SstStatusPart, program_toggles_dq6_until_the_byte_reads_its_data) {
    Rig rig;
    rig.run([&](Bus& bus) {
        bus.program(0x12345, 0xA5);
        // Taken after the data write, so the time measured below covers only the programming
        // itself.
        const std::uint64_t started = bus.now();
        const std::uint8_t first = bus.read(0x12345);
        EXPECT_EQ(first & DQ7, 0) << "the complement of bit 7";
        EXPECT_EQ((first ^ bus.read(0x12345)) & DQ6, DQ6);
        ASSERT_TRUE(bus.poll_toggle(0x12345, NS_PER_US, 10 * PROGRAM_NS));
        EXPECT_GE(bus.now() - started, PROGRAM_NS);
        EXPECT_EQ(bus.read(0x12345), 0xA5) << "no command needed";
        // A single status read: ready, with neither error bit set.
        EXPECT_EQ(bus.wait_ready(0x12345, 0, 0), SR_READY);
    });
}

// While the erase runs the part takes only 70h: a 90h is lost and the array view keeps
// toggling.
TEST(SstStatusPart, block_erase_empties_its_64_kb_block_and_the_status_shows_when_done) {
    Rig rig;
    rig.fill(0x00);
    rig.run([&](Bus& bus) {
        bus.erase(2 * BLOCK);
        const std::uint64_t started = bus.now();
        bus.write(2 * BLOCK, READ_ID);
        const std::uint8_t first = bus.read(2 * BLOCK);
        const std::uint8_t second = bus.read(2 * BLOCK);
        // The erase heads for 0xFF, so the complement of bit 7 is 0; the OR checks both reads at
        // once. Identifier codes would fail here, as 0xBF has bit 7 set.
        EXPECT_EQ((first | second) & DQ7, 0);
        EXPECT_EQ((first ^ second) & DQ6, DQ6);
        bus.write(2 * BLOCK, READ_STATUS);
        EXPECT_EQ(bus.read(2 * BLOCK), 0x00) << "busy, no error";
        EXPECT_EQ(bus.wait_ready(2 * BLOCK, 100 * NS_PER_US, 10 * ERASE_NS), SR_READY);
        EXPECT_GE(bus.now() - started, ERASE_NS);
        // Another offset in the block gives the same status, so the address doesn't matter in this
        // view.
        EXPECT_EQ(bus.read(2 * BLOCK + 5), SR_READY) << "status until FFh";
        bus.write(2 * BLOCK, READ_ARRAY);
    });
    const auto& cells = rig.part.cells();
    for (std::uint32_t i = 0; i < cells.size(); ++i) {
        // Block 2 spans 0x20000 to 0x2FFFF; checking every cell also catches an erase that spills
        // into a neighbouring block.
        ASSERT_EQ(cells[i], i >= 2 * BLOCK && i < 3 * BLOCK ? 0xFF : 0x00) << "offset " << i;
    }
}

// As on Intel's state machines the verify runs the operation to its maximum time and then
// sets the error bit, which stays until 50h. A program only clears bits: a 1 over a 0 is
// no error.
TEST(SstStatusPart, status_register_reports_what_the_verify_found) {
    struct Case {
        const char* name;
        Faults faults;
        std::uint8_t before;  // every cell
        bool erase;           // else a program of data at 0x80
        // Not used by the erase cases, which leave it at 0.
        std::uint8_t data;
        std::uint8_t status;
        std::uint8_t after;  // at 0x80
    };
    const Case cases[] = {
        {"program, bit stuck at 1", with([](Faults& f) {
             // Bit 0 of 0x80 is held at 1, so programming 0x00 ends as 0x01 and the verify fails.
             f.stuck = {{0x80, 0x01, 0x01}};
         }),
         0xFF, false, 0x00, SR_READY | SR_PROGRAM_ERROR, 0x01},
        {"erase, bit stuck at 0", with([](Faults& f) {
             // Bit 7 is held at 0, so the erased byte comes out as 0xFF without 0x80, which is
             // 0x7F.
             f.stuck = {{0x80, 0x80, 0x00}};
         }),
         0x00, true, 0, SR_READY | SR_ERASE_ERROR, 0x7F},
        {"program of 1s over 0s", {}, 0x3C, false, 0x0F, SR_READY, 0x0C},
        {"VPP low: the part has no VPP", with([](Faults& f) { f.vpp_low = true; }), 0xFF, false,
         0x00, SR_READY, 0x00},
        {"program, transient failure", with([](Faults& f) { f.transient_failures = 1; }), 0xFF,
         false, 0x00, SR_READY | SR_PROGRAM_ERROR, 0xFF},
        {"erase, transient failure", with([](Faults& f) { f.transient_failures = 1; }), 0x00, true,
         0, SR_READY | SR_ERASE_ERROR, 0x00},
    };
    for (const Case& c : cases) {
        Rig rig(c.faults);
        rig.fill(c.before);
        rig.run([&](Bus& bus) {
            if (c.erase) {
                bus.erase(0);
            } else {
                bus.program(0x80, c.data);
            }
            const std::uint64_t started = bus.now();
            // The limit of 20 ms is ten times the longer operation, so failing cases also become
            // ready within it.
            EXPECT_EQ(bus.wait_ready(0x80, NS_PER_US, 10 * ERASE_NS), c.status) << c.name;
            EXPECT_GE(bus.now() - started, c.erase ? ERASE_NS : PROGRAM_NS) << c.name;
            // 50h clears the error bits but keeps the status view, so the next read gives 0x80
            // alone; the array only appears after the FFh below.
            bus.write(0x80, CLEAR_STATUS);
            EXPECT_EQ(bus.read(0x80), SR_READY) << c.name;
            bus.write(0x80, READ_ARRAY);
            EXPECT_EQ(bus.read(0x80), c.after) << c.name;
        });
    }
}

TEST(SstStatusPart, never_completes_faults_keep_it_busy) {
    struct Case {
        const char* name;
        Faults faults;
        bool erase;
    };
    const Case cases[] = {
        {"program", with([](Faults& f) { f.program_never_completes = true; }), false},
        {"erase", with([](Faults& f) { f.erase_never_completes = true; }), true},
    };
    for (const Case& c : cases) {
        Rig rig(c.faults);
        rig.run([&](Bus& bus) {
            if (c.erase) {
                bus.erase(0);
            } else {
                bus.program(0x80, 0x00);
            }
            // The limit is 200 ms, a hundred times the erase time. This poll comes first because
            // wait_ready switches reads to the status register, which doesn't toggle.
            EXPECT_FALSE(bus.poll_toggle(0x80, NS_PER_MS, 100 * ERASE_NS)) << c.name;
            // Neither ready nor an error: a stuck operation looks the same as one still running,
            // so only the caller's time limit ends the wait.
            EXPECT_EQ(bus.wait_ready(0x80, NS_PER_MS, 100 * ERASE_NS), 0x00) << c.name;
        });
        // In the program case this shows that the 0x00 never reached the cell.
        EXPECT_EQ(rig.part.cells()[0x80], 0xFF) << c.name;
    }
}

// An erase setup without its confirm is a command-sequence error (bits 4 and 5); the
// 28SF040A's 30h 30h chip erase is no command here.
TEST(SstStatusPart, bad_sequences_return_to_read_array_and_erase_nothing) {
    struct Case {
        const char* name;
        std::uint8_t first;
        std::uint8_t second;
        // Both bad sequences leave the array alone, but only the unconfirmed 20h records an error:
        // 0x80 | 0x20 | 0x10 = 0xB0.
        std::uint8_t status;
    };
    const Case cases[] = {
        {"20h then FFh", ERASE, READ_ARRAY, SR_READY | SR_ERASE_ERROR | SR_PROGRAM_ERROR},
        {"30h 30h", 0x30, 0x30, SR_READY},
    };
    for (const Case& c : cases) {
        Rig rig;
        // With every cell at 0x00, an erase that started by mistake would show up as 0xFF.
        rig.fill(0x00);
        rig.run([&](Bus& bus) {
            bus.write(0, c.first);
            bus.write(0, c.second);
            EXPECT_EQ(bus.read(0), 0x00) << c.name;
            // 20 ms covers ten block erases, so one that had started unnoticed would be finished
            // by the second read.
            bus.wait(10 * ERASE_NS);
            EXPECT_EQ(bus.read(0), 0x00) << c.name;
            EXPECT_EQ(bus.wait_ready(0, 0, 0), c.status) << c.name;
        });
    }
}

}  // namespace
}  // namespace kerfly::sim::flash
