/*
 * Drives two simulated flash parts, an AMD 12 V type and an SST type, through raw bus cycles and
 * checks status bits, elapsed time and final cell contents. Each test builds a Rig from a spec,
 * may preset cells, VPP or faults, then issues commands inside run(). A program or erase takes two
 * writes, a setup and then the data or confirm, after which reads return status until the part
 * finishes. The SST part also needs its unprotect reads before it accepts either. Waits and
 * deadlines use the bus clock, so an erase specified in seconds is polled in bus time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "part_rig.h"
#include "sim/flash/single_cycle_part.h"

namespace kerfly::sim::flash {
namespace {

using testing::with;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t READ = 0x00, RESET = 0xFF, READ_ID = 0x90, READ_ID_AMD = 0x80,
                       PROGRAM = 0x10, CHIP_ERASE = 0x30, SECTOR_ERASE = 0x20,
                       SECTOR_ERASE_CONFIRM = 0xD0;
constexpr std::uint8_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20;
constexpr std::uint32_t SST_SECTOR = 256;

// Each timing pair is typical then maximum, in nanoseconds. A good program is held to at least the
// typical 14 µs, while a failing one has to run to the maximum 500 µs before DQ5 appears. The
// single 128 KB sector makes the whole part one erase unit.
PartSpec am28f010a() {
    PartSpec params;
    params.name = "AMD    28F010A     ";
    params.family = Family::embedded_12v;
    params.maker_id = 0x01;
    params.device_id = 0xA2;
    params.size_bytes = 128 * KB;
    params.sectors = {{1, 128 * KB}};
    params.byte_program = {14'000, 500'000};
    params.chip_erase = {5 * NS_PER_S, 60 * NS_PER_S};
    return params;
}

PartSpec sst28sf040() {
    PartSpec params;
    params.name = "SST 28SF040/28VF040A";
    params.family = Family::sst_byte_program;
    params.maker_id = 0xBF;
    params.device_id = 0x04;
    params.size_bytes = 512 * KB;
    // 2048 sectors of 256 bytes make up the 512 KB; the two numbers must keep multiplying to
    // size_bytes.
    params.sectors = {{2048, SST_SECTOR}};
    // Typical and maximum are equal for every operation of this part, so success and failure take
    // the same time and timing alone can't tell them apart.
    params.byte_program = {35'000, 35'000};
    params.sector_erase = {2 * NS_PER_MS, 2 * NS_PER_MS};
    params.chip_erase = {20 * NS_PER_MS, 20 * NS_PER_MS};
    return params;
}

class Bus : public testing::PartBus {
  public:
    using PartBus::PartBus;

    // Data# polling: reads until DQ7 shows the expected bit 7 (1 after an erase) or
    // limit_ns has passed; then reads once more, as DQ7 and DQ5 may change together.
    std::uint8_t poll_dq7(std::uint32_t offset, std::uint8_t expected, std::uint64_t step_ns,
                          std::uint64_t limit_ns) {
        const std::uint64_t deadline = now() + limit_ns;
        std::uint8_t value = read(offset);
        // Only bit 7 is compared, so the caller has to check the rest of the returned byte. DQ5
        // ends the loop early because a part that has exceeded its time limit will not change DQ7
        // any more.
        while ((value & DQ7) != (expected & DQ7) && !(value & DQ5) && now() < deadline) {
            wait(step_ns);
            value = read(offset);
        }
        return read(offset);
    }
    // Toggle bit: reads until two reads in a row agree on DQ6 or limit_ns has passed;
    // returns whether it stopped toggling.
    bool poll_toggle(std::uint32_t offset, std::uint64_t step_ns, std::uint64_t limit_ns) {
        const std::uint64_t deadline = now() + limit_ns;
        while (now() < deadline) {
            // A busy part flips DQ6 on each read, so the pair differs; array data reads the same
            // twice. Other bits are masked out, and a stop says nothing about whether the
            // operation worked.
            if (((read(offset) ^ read(offset)) & DQ6) == 0) return true;
            wait(step_ns);
        }
        return false;
    }
    // Six reads common to both sequences, then the one that decides: 0x041A unprotects and 0x040A
    // protects. The part reacts to the addresses and their order, so the values read are dropped.
    void sst_protect_reads(std::uint32_t last) {
        for (const std::uint32_t a : {0x1823u, 0x1820u, 0x1822u, 0x0418u, 0x041Bu, 0x0419u})
            read(a);
        read(last);
    }
    void sst_unprotect() { sst_protect_reads(0x041A); }
};

// A part with 12 V on VPP (the SST part has no VPP and ignores it).
struct Rig : testing::PartRig<SingleCyclePart, Bus> {
    explicit Rig(PartSpec params, Faults faults = {})
        : PartRig(std::move(params), std::move(faults)) {}
};

TEST(SingleCycleParts, am28f010a_program_shows_the_complement_on_dq7_until_done) {
    Rig rig(am28f010a());
    rig.run([&](Bus& bus) {
        bus.write(0x4321, PROGRAM);
        const std::uint64_t started = bus.now();
        bus.write(0x4321, 0x3C);
        const std::uint8_t first = bus.read(0x4321);
        // 0x3C has bit 7 clear, so its complement reads as 1 until the byte is done.
        EXPECT_EQ(first & DQ7, DQ7) << "complement of bit 7 while programming";
        EXPECT_EQ((first ^ bus.read(0x4321)) & DQ6, DQ6) << "DQ6 toggles";
        // Steps of 1 µs up to the 500 µs maximum. The full-byte comparison also proves that status
        // bits have given way to the data.
        EXPECT_EQ(bus.poll_dq7(0x4321, 0x3C, 1'000, 500'000), 0x3C);
        EXPECT_GE(bus.now() - started, 14'000u);
        EXPECT_EQ(bus.read(0x4321), 0x3C) << "back in read mode";
    });
}

TEST(SingleCycleParts, sst28sf040_program_is_done_when_dq6_stops_toggling) {
    Rig rig(sst28sf040());
    rig.run([&](Bus& bus) {
        bus.sst_unprotect();
        bus.write(0x12345, PROGRAM);
        const std::uint64_t started = bus.now();
        bus.write(0x12345, 0xA5);
        // 0xA5 has bit 7 set, so here the complement is 0, the opposite case to the 0x3C used for
        // the AMD part.
        EXPECT_EQ(bus.read(0x12345) & DQ7, 0) << "complement of bit 7";
        EXPECT_TRUE(bus.poll_toggle(0x12345, 1'000, 1'000'000));
        EXPECT_GE(bus.now() - started, 35'000u);
        EXPECT_EQ(bus.read(0x12345), 0xA5);
    });
}

TEST(SingleCycleParts, chip_erase_30h_30h_empties_the_part) {
    struct Case {
        const char* name;
        PartSpec params;
    };
    for (const Case& c : {Case{"Am28F010A", am28f010a()}, Case{"SST 28SF040", sst28sf040()}}) {
        Rig rig(c.params);
        // Starting from all zeros means every cell has to change, so a cell the erase skips will
        // show up below.
        std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
        rig.run([&](Bus& bus) {
            // Without this the SST part would ignore both erase writes and the poll would run to
            // its limit.
            if (c.params.family == Family::sst_byte_program) bus.sst_unprotect();
            // The same code serves as setup and confirm; the erase starts with the second write,
            // which is why the clock is read after it.
            bus.write(0, CHIP_ERASE);
            bus.write(0, CHIP_ERASE);
            const std::uint64_t started = bus.now();
            EXPECT_EQ(bus.read(0) & DQ7, 0) << c.name << ": DQ7 0 while erasing";
            // An erased byte is 0xFF, so DQ7 goes from 0 to 1 at the end. Twice the maximum gives
            // a limit of 120 s for the AMD part and 40 ms for the SST part.
            EXPECT_EQ(bus.poll_dq7(0, 0xFF, NS_PER_MS, 2 * c.params.chip_erase.maximum_ns), 0xFF)
                << c.name;
            EXPECT_GE(bus.now() - started, c.params.chip_erase.typical_ns) << c.name;
        });
        // ASSERT stops at the first bad cell instead of reporting up to 512 K failures.
        for (const std::uint8_t cell : rig.part.cells()) ASSERT_EQ(cell, 0xFF) << c.name;
    }
}

TEST(SingleCycleParts, sst28sf040_sector_erase_clears_only_that_256_byte_sector) {
    Rig rig(sst28sf040());
    std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
    rig.run([&](Bus& bus) {
        bus.sst_unprotect();
        // An address in the middle of a sector selects the whole of it: 0x7F80 lies in 0x7F00 to
        // 0x7FFF, the range checked below.
        bus.write(0x7F80, SECTOR_ERASE);
        bus.write(0x7F80, SECTOR_ERASE_CONFIRM);
        EXPECT_TRUE(bus.poll_toggle(0x7F80, 100'000, 10 * NS_PER_MS));
    });
    const auto& cells = rig.part.cells();
    for (std::uint32_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(cells[i], i >= 0x7F00 && i < 0x8000 ? 0xFF : 0x00) << "offset " << i;
    }
}

TEST(SingleCycleParts, sst28sf040_ignores_writes_until_the_seven_unprotect_reads) {
    Rig rig(sst28sf040());
    rig.run([&](Bus& bus) {
        bus.write(0x10, PROGRAM);
        bus.write(0x10, 0x00);
        EXPECT_EQ(bus.read(0x10), 0xFF) << "powers up protected";
        // One read out of order spoils the sequence.
        for (const std::uint32_t a :
             {0x1823u, 0x1820u, 0x1822u, 0x0418u, 0x0419u, 0x041Bu, 0x041Au}) {
            // 0x0419 and 0x041B are swapped compared with sst_protect_reads, although the last
            // read is the right one.
            bus.read(a);
        }
        bus.write(0x10, PROGRAM);
        bus.write(0x10, 0x00);
        EXPECT_EQ(bus.read(0x10), 0xFF);
        // A spoiled attempt needs no reset: the full sequence works straight after it.
        bus.sst_unprotect();
        bus.write(0x10, PROGRAM);
        bus.write(0x10, 0x00);
        EXPECT_TRUE(bus.poll_toggle(0x10, 1'000, 1'000'000));
        EXPECT_EQ(bus.read(0x10), 0x00);
        // The byte is now 0x00, so an erase that got past the protection would turn it into 0xFF.
        bus.sst_protect_reads(0x040A);
        bus.write(0, CHIP_ERASE);
        bus.write(0, CHIP_ERASE);
        EXPECT_EQ(bus.read(0x10), 0x00) << "protected again";
    });
}

TEST(SingleCycleParts, identifier_codes_at_0_and_1_then_the_array) {
    struct Case {
        const char* name;
        PartSpec params;
        std::uint8_t enter;
        std::uint8_t leave;
    };
    const Case cases[] = {
        {"Am28F010A 90h/00h", am28f010a(), READ_ID, READ},
        {"Am28F010A 80h/FFh", am28f010a(), READ_ID_AMD, RESET},
        {"SST 28SF040 90h/FFh", sst28sf040(), READ_ID, RESET},
    };
    for (const Case& c : cases) {
        Rig rig(c.params);
        // 0x66 matches neither device code (0xA2 or 0x04), so reading it at offset 1 proves the
        // part has left identifier mode.
        rig.part.cells()[1] = 0x66;
        rig.run([&](Bus& bus) {
            bus.write(0, c.enter);
            EXPECT_EQ(bus.read(0), c.params.maker_id) << c.name;
            EXPECT_EQ(bus.read(1), c.params.device_id) << c.name;
            bus.write(0, c.leave);
            EXPECT_EQ(bus.read(1), 0x66) << c.name;
        });
    }
}

TEST(SingleCycleParts, am28f010a_without_12_volts_reads_as_an_eprom) {
    Rig rig(am28f010a());
    rig.part.set_vpp(false);
    // 0x11 differs from the maker code 0x01, from the 0x00 programmed and from an erased 0xFF, so
    // any command that took effect would be visible.
    rig.part.cells()[0] = 0x11;
    rig.run([&](Bus& bus) {
        bus.write(0, READ_ID);
        EXPECT_EQ(bus.read(0), 0x11);
        bus.write(0, PROGRAM);
        bus.write(0, 0x00);
        EXPECT_EQ(bus.read(0), 0x11);
        bus.write(0, CHIP_ERASE);
        bus.write(0, CHIP_ERASE);
        EXPECT_EQ(bus.read(0), 0x11);
    });
}

TEST(SingleCycleParts, sst28sf040_a_byte_programmed_to_00_stays_00_until_erased) {
    Rig rig(sst28sf040());
    rig.run([&](Bus& bus) {
        bus.sst_unprotect();
        // Programming can only clear bits: after 0x00, writing 0xFF gives 0x00 & 0xFF = 0x00. The
        // second pass still stops toggling, so polling reports no error.
        for (const std::uint8_t value : {0x00, 0xFF}) {
            bus.write(0x80, PROGRAM);
            bus.write(0x80, value);
            EXPECT_TRUE(bus.poll_toggle(0x80, 1'000, 1'000'000));
        }
        EXPECT_EQ(bus.read(0x80), 0x00);
        bus.write(0x80, SECTOR_ERASE);
        bus.write(0x80, SECTOR_ERASE_CONFIRM);
        EXPECT_TRUE(bus.poll_toggle(0x80, 100'000, 10 * NS_PER_MS));
        EXPECT_EQ(bus.read(0x80), 0xFF);
    });
}

// The embedded algorithm verifies the byte, so each of these ends with DQ5.
TEST(SingleCycleParts, am28f010a_failures_raise_dq5_and_need_a_reset) {
    struct Case {
        const char* name;
        Faults faults;
        std::uint8_t before;
        std::uint8_t data;
    };
    // Each case leaves the cell different from the data written. The third needs no fault: a 0
    // can't be programmed back to 1, so the verify of 0xFF never succeeds.
    const Case cases[] = {
        {"never completes", with([](Faults& f) { f.program_never_completes = true; }), 0xFF, 0x00},
        {"stuck bit", with([](Faults& f) {
             // Offset, bit mask, then the level the masked bits are held at: bit 0 of 0x80 always
             // reads 1, so 0x00 can't be reached.
             f.stuck = {{0x80, 0x01, 0x01}};
         }),
         0xFF, 0x00},
        {"a 1 over a programmed 0", {}, 0x00, 0xFF},
        {"transient failure", with([](Faults& f) { f.transient_failures = 1; }), 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        Rig rig(am28f010a(), c.faults);
        // The AND clears bits only: 0xFF keeps the cell as it is and 0x00 sets up the already
        // programmed byte.
        rig.part.cells()[0x80] &= c.before;
        rig.run([&](Bus& bus) {
            bus.write(0x80, PROGRAM);
            const std::uint64_t started = bus.now();
            bus.write(0x80, c.data);
            const std::uint8_t status = bus.poll_dq7(0x80, c.data, 10'000, NS_PER_MS);
            // For data 0x00 the expected bits are 0x80 | 0x20 = 0xA0; for data 0xFF the complement
            // of bit 7 is 0, leaving 0x20.
            EXPECT_EQ(status & (DQ7 | DQ5), (~c.data & DQ7) | DQ5)
                << c.name << ": still busy, time limit exceeded";
            EXPECT_GE(bus.now() - started, 500'000u) << c.name;
            bus.write(0, RESET);
            // Compared with the cell itself, since the cases leave different contents behind.
            EXPECT_EQ(bus.read(0x80), rig.part.cells()[0x80]) << c.name << ": read mode";
            bus.write(0, READ_ID);
            EXPECT_EQ(bus.read(0), 0x01) << c.name;
        });
    }
}

TEST(SingleCycleParts, sst28sf040_failures_keep_dq6_toggling) {
    Rig rig(sst28sf040(), with([](Faults& f) { f.erase_never_completes = true; }));
    rig.run([&](Bus& bus) {
        bus.sst_unprotect();
        bus.write(0, SECTOR_ERASE);
        bus.write(0, SECTOR_ERASE_CONFIRM);
        // 100 ms is fifty times the 2 ms erase time, so a normal erase would have ended long
        // before.
        EXPECT_FALSE(bus.poll_toggle(0, 100'000, 100 * NS_PER_MS));
        EXPECT_EQ(bus.read(0) & DQ5, 0) << "no time-limit bit on this part";
    });
}

// Without DQ5 a failed operation stops at its maximum time; only the cells tell.
TEST(SingleCycleParts, sst28sf040_a_transient_failure_stops_at_its_maximum_and_changes_nothing) {
    Rig rig(sst28sf040(), with([](Faults& f) { f.transient_failures = 1; }));
    rig.part.cells()[0x10] = 0x00;
    rig.run([&](Bus& bus) {
        bus.sst_unprotect();
        // The single transient failure is used up by the first erase, so the old 0x00 survives
        // that pass and the second one gives 0xFF.
        for (const std::uint8_t after : {0x00, 0xFF}) {
            bus.write(0, SECTOR_ERASE);
            bus.write(0, SECTOR_ERASE_CONFIRM);
            const std::uint64_t started = bus.now();
            // The toggle stops in both passes, so software has to read the data back to notice the
            // failure.
            EXPECT_TRUE(bus.poll_toggle(0, 100'000, 100 * NS_PER_MS));
            EXPECT_GE(bus.now() - started, 2 * NS_PER_MS);
            EXPECT_EQ(bus.read(0x10), after) << "the first erase fails, the second works";
        }
    });
}

}  // namespace
}  // namespace kerfly::sim::flash
