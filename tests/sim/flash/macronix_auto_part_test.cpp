// MX28F2000 driven by the cycles of its row's algorithm: FFh FFh, 40h PA/PD or 20h D0h,
// the toggle bit, 00h and a read back.
#include "sim/flash/macronix_auto_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>

#include "part_rig.h"

namespace kerfly::sim::flash {
namespace {

using testing::with;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t READ = 0x00, RESET = 0xFF, READ_ID = 0x90, PROGRAM = 0x40, ERASE = 0x20,
                       ERASE_CONFIRM = 0xD0;
constexpr std::uint8_t DQ7 = 0x80, DQ6 = 0x40;
constexpr std::uint64_t PROGRAM_NS = 15 * NS_PER_US, PROGRAM_MAX_NS = 525 * NS_PER_US;
constexpr std::uint64_t ERASE_NS = 5 * NS_PER_S, ERASE_MAX_NS = 25 * NS_PER_S;
constexpr std::uint32_t BLOCK = 0x10000;  // a block address of a 64 KB plan

PartSpec mx28f2000() {
    PartSpec params;
    params.name = "MX 28F2000         ";
    params.family = Family::macronix_auto_12v;
    params.maker_id = 0xC2;
    params.device_id = 0x2A;
    params.size_bytes = 256 * KB;
    params.sectors = {{1, 256 * KB}};
    params.byte_program = {PROGRAM_NS, PROGRAM_MAX_NS};
    params.chip_erase = {ERASE_NS, ERASE_MAX_NS};
    return params;
}

class Bus : public testing::PartBus {
  public:
    using PartBus::PartBus;

    void program(std::uint32_t offset, std::uint8_t value) {
        cycles({{offset, RESET}, {offset, RESET}, {offset, PROGRAM}, {offset, value}});
    }
    void erase(std::uint32_t block) {
        cycles({{block, RESET}, {block, RESET}, {block, ERASE}, {block, ERASE_CONFIRM}});
    }
    // 00h, then the byte as the array holds it.
    std::uint8_t verify(std::uint32_t offset) {
        write(offset, READ);
        return read(offset);
    }
};

struct Rig : testing::PartRig<MacronixAutoPart, Bus> {
    explicit Rig(Faults faults = {}) : PartRig(mx28f2000(), std::move(faults)) {}

    void fill(std::uint8_t value) { std::fill(part.cells().begin(), part.cells().end(), value); }
};

TEST(MacronixAutoPart, reads_its_codes_after_90h_at_0_and_at_1_then_00h_reads_the_array) {
    Rig rig;
    rig.part.cells()[1] = 0x66;
    rig.run([&](Bus& bus) {
        bus.write(0, READ_ID);
        EXPECT_EQ(bus.read(0), 0xC2);
        bus.write(1, READ_ID);
        EXPECT_EQ(bus.read(1), 0x2A);
        EXPECT_EQ(bus.verify(1), 0x66);
    });
}

TEST(MacronixAutoPart, program_toggles_dq6_until_done_then_the_byte_reads_back) {
    Rig rig;
    rig.run([&](Bus& bus) {
        bus.program(0x12345, 0x3C);
        const std::uint64_t started = bus.now();
        const std::uint8_t first = bus.read(0x12345);
        EXPECT_EQ(first & DQ7, DQ7) << "the complement of bit 7";
        EXPECT_EQ((first ^ bus.read(0x12345)) & DQ6, DQ6);
        ASSERT_TRUE(bus.poll_toggle(0x12345, NS_PER_US, PROGRAM_MAX_NS));
        EXPECT_GE(bus.now() - started, PROGRAM_NS);
        EXPECT_LT(bus.now() - started, PROGRAM_NS + 5 * NS_PER_US);
        EXPECT_EQ(bus.verify(0x12345), 0x3C);
    });
}

// One erase at any block address empties the whole part; writes while it runs are lost.
TEST(MacronixAutoPart, erase_at_a_block_empties_the_whole_part_with_dq7_low_until_done) {
    Rig rig;
    rig.fill(0x00);
    rig.run([&](Bus& bus) {
        bus.erase(BLOCK);
        const std::uint64_t started = bus.now();
        const std::uint8_t first = bus.read(BLOCK);
        const std::uint8_t second = bus.read(BLOCK);
        EXPECT_EQ((first | second) & DQ7, 0);
        EXPECT_EQ((first ^ second) & DQ6, DQ6);
        bus.write(BLOCK, READ);
        EXPECT_EQ((bus.read(BLOCK) ^ bus.read(BLOCK)) & DQ6, DQ6) << "the write was lost";
        ASSERT_TRUE(bus.poll_toggle(BLOCK, 10 * NS_PER_MS, ERASE_MAX_NS));
        EXPECT_GE(bus.now() - started, ERASE_NS);
        EXPECT_EQ(bus.verify(0), 0xFF);
    });
    EXPECT_TRUE(std::all_of(rig.part.cells().begin(), rig.part.cells().end(),
                            [](std::uint8_t cell) { return cell == 0xFF; }));
}

// The sister MX28F1000's 30h 30h and the quick-pulse 20h 20h are no commands here.
TEST(MacronixAutoPart, bad_sequences_return_to_read_and_change_nothing) {
    struct Case {
        const char* name;
        std::uint8_t first;
        std::uint8_t second;
    };
    for (const Case& c : {Case{"20h then 00h", ERASE, READ}, Case{"20h 20h", ERASE, ERASE},
                          Case{"30h 30h", 0x30, 0x30}}) {
        Rig rig;
        rig.fill(0x00);
        rig.run([&](Bus& bus) {
            bus.write(BLOCK, c.first);
            bus.write(BLOCK, c.second);
            EXPECT_EQ(bus.read(BLOCK), 0x00) << c.name;
            bus.wait(ERASE_MAX_NS);
            bus.write(0, READ_ID);
            EXPECT_EQ(bus.read(0), 0xC2) << c.name << ": takes the next command";
        });
        EXPECT_EQ(std::count(rig.part.cells().begin(), rig.part.cells().end(), 0x00),
                  std::ptrdiff_t{256 * KB})
            << c.name;
    }
}

TEST(MacronixAutoPart, without_12_volts_it_reads_as_an_eprom_and_takes_no_command) {
    struct Case {
        const char* name;
        bool vpp;
        Faults faults;
    };
    for (const Case& c : {Case{"VPP off", false, {}},
                          Case{"VPP low", true, with([](Faults& f) { f.vpp_low = true; })}}) {
        Rig rig(c.faults);
        rig.part.set_vpp(c.vpp);
        rig.part.cells()[0] = 0x11;
        rig.run([&](Bus& bus) {
            bus.write(0, READ_ID);
            EXPECT_EQ(bus.read(0), 0x11) << c.name;
            bus.program(0, 0x00);
            EXPECT_EQ(bus.read(0), 0x11) << c.name;
            bus.erase(0);
            EXPECT_EQ(bus.read(0), 0x11) << c.name;
            EXPECT_EQ(bus.read(0), 0x11) << c.name << ": no toggling";
        });
        EXPECT_EQ(rig.part.cells()[0], 0x11) << c.name;
    }
}

TEST(MacronixAutoPart, vpp_lost_during_an_erase_leaves_the_cells_part_way) {
    Rig rig;
    rig.fill(0x00);
    rig.run([&](Bus& bus) {
        bus.erase(0);
        bus.wait(ERASE_NS / 2);
        rig.part.set_vpp(false);
        EXPECT_EQ(bus.read(0), bus.read(0)) << "reads the array";
    });
    const auto erased = std::count(rig.part.cells().begin(), rig.part.cells().end(), 0xFF);
    EXPECT_GT(erased, 0);
    EXPECT_LT(erased, std::ptrdiff_t{256 * KB});
}

struct Attempt {
    const char* name;
    Faults faults;
    std::uint8_t before;  // every cell
    bool erase;           // else a program of data at 0x80
    std::uint8_t data;
};

void start(Bus& bus, const Attempt& a) {
    if (a.erase) {
        bus.erase(BLOCK);
    } else {
        bus.program(0x80, a.data);
    }
}

// A part without DQ5 stops at its maximum time and reads what the cells reached.
TEST(MacronixAutoPart, an_operation_that_cannot_reach_its_data_stops_at_its_maximum) {
    struct Case {
        Attempt attempt;
        std::uint64_t maximum_ns;
        std::uint8_t after;  // at 0x80
    };
    const Case cases[] = {
        {{"program, bit stuck at 1", with([](Faults& f) {
              f.stuck = {{0x80, 0x01, 0x01}};
          }),
          0xFF, false, 0x00},
         PROGRAM_MAX_NS,
         0x01},
        {{"program of 1s over 0s", {}, 0x3C, false, 0x0F}, PROGRAM_MAX_NS, 0x0C},
        {{"erase, bit stuck at 0", with([](Faults& f) {
              f.stuck = {{0x80, 0x80, 0x00}};
          }),
          0x00, true, 0},
         ERASE_MAX_NS,
         0x7F},
        {{"program, transient failure", with([](Faults& f) { f.transient_failures = 1; }), 0xFF,
          false, 0x00},
         PROGRAM_MAX_NS,
         0xFF},
        {{"erase, transient failure", with([](Faults& f) { f.transient_failures = 1; }), 0x00, true,
          0},
         ERASE_MAX_NS,
         0x00},
    };
    for (const Case& c : cases) {
        Rig rig(c.attempt.faults);
        rig.fill(c.attempt.before);
        rig.run([&](Bus& bus) {
            start(bus, c.attempt);
            const std::uint64_t started = bus.now();
            const std::uint64_t step = c.attempt.erase ? 10 * NS_PER_MS : NS_PER_US;
            ASSERT_TRUE(bus.poll_toggle(0x80, step, 2 * c.maximum_ns)) << c.attempt.name;
            EXPECT_GE(bus.now() - started, c.maximum_ns) << c.attempt.name;
            EXPECT_EQ(bus.verify(0x80), c.after) << c.attempt.name;
        });
    }
}

TEST(MacronixAutoPart, never_completes_faults_keep_it_busy_and_the_cells_as_they_were) {
    const Attempt attempts[] = {
        {"program", with([](Faults& f) { f.program_never_completes = true; }), 0xFF, false, 0x00},
        {"erase", with([](Faults& f) { f.erase_never_completes = true; }), 0x00, true, 0},
    };
    for (const Attempt& a : attempts) {
        Rig rig(a.faults);
        rig.fill(a.before);
        rig.run([&](Bus& bus) {
            start(bus, a);
            const std::uint64_t limit = 2 * (a.erase ? ERASE_MAX_NS : PROGRAM_MAX_NS);
            EXPECT_FALSE(bus.poll_toggle(0x80, limit / 100, limit)) << a.name;
            if (a.erase) {
                EXPECT_EQ(bus.read(0x80) & DQ7, 0) << a.name;
            }
        });
        EXPECT_EQ(rig.part.cells()[0x80], a.before) << a.name;
    }
}

}  // namespace
}  // namespace kerfly::sim::flash
