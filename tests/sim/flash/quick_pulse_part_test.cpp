#include "sim/flash/quick_pulse_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "part_rig.h"

namespace kerfly::sim::flash {
namespace {

using testing::with;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t READ = 0x00, READ_ID = 0x90, READ_ID_AMD = 0x80, ERASE = 0x20,
                       ERASE_VERIFY = 0xA0, PROGRAM = 0x40, PROGRAM_VERIFY = 0xC0, RESET = 0xFF,
                       AUTO_ERASE = 0x30;

// The algorithm's limits and waits (28F010 data sheet).
constexpr int MAX_PROGRAM_PULSES = 25;
constexpr int MAX_ERASE_PULSES = 1000;
constexpr std::uint64_t PROGRAM_PULSE_NS = 10'000;
constexpr std::uint64_t ERASE_PULSE_NS = 10'000'000;
constexpr std::uint64_t VERIFY_WAIT_NS = 6'000;

// A short typical erase keeps the loops small: each byte needs two or three pulses.
PartSpec quick_pulse_spec(std::string_view name, std::uint8_t maker, std::uint8_t device,
                          std::uint32_t size) {
    PartSpec params;
    params.name = name;
    params.family = Family::quick_pulse;
    params.maker_id = maker;
    params.device_id = device;
    params.size_bytes = size;
    params.sectors = {{1, size}};
    params.byte_program = {PROGRAM_PULSE_NS, 25 * PROGRAM_PULSE_NS};
    params.chip_erase = {3 * ERASE_PULSE_NS, 1000 * ERASE_PULSE_NS};
    return params;
}

PartSpec amd_28f256() {
    return quick_pulse_spec("AMD    28F256      ", 0x01, 0xA1, 32 * KB);
}
PartSpec intel_28f010() {
    return quick_pulse_spec("Intel  28F010      ", 0x89, 0xB4, 128 * KB);
}

class Bus : public testing::PartBus {
  public:
    using PartBus::PartBus;

    // One program pulse and its verify; returns what the verify read.
    std::uint8_t pulse_and_verify(std::uint32_t offset, std::uint8_t value) {
        write(offset, PROGRAM);
        write(offset, value);
        wait(PROGRAM_PULSE_NS);
        write(offset, PROGRAM_VERIFY);
        wait(VERIFY_WAIT_NS);
        return read(offset);
    }
    // The quick-pulse programming loop; returns the pulses used, or 0 on failure.
    int program(std::uint32_t offset, std::uint8_t value) {
        for (int pulses = 1; pulses <= MAX_PROGRAM_PULSES; ++pulses) {
            if (pulse_and_verify(offset, value) == value) return pulses;
        }
        return 0;
    }
    // The quick-erase loop over [0, size); returns the pulses used, or 0 on failure.
    int erase(std::uint32_t size, int max_pulses = MAX_ERASE_PULSES) {
        std::uint32_t address = 0;
        for (int pulses = 1; pulses <= max_pulses; ++pulses) {
            write(0, ERASE);
            write(0, ERASE);
            wait(ERASE_PULSE_NS);
            for (; address < size; ++address) {
                write(address, ERASE_VERIFY);
                wait(VERIFY_WAIT_NS);
                if (read(address) != 0xFF) break;
            }
            if (address == size) return pulses;
        }
        return 0;
    }
};

// A quick-pulse part with 12 V on VPP unless a test turns it off.
struct Rig : testing::PartRig<QuickPulsePart, Bus> {
    explicit Rig(PartSpec params, Faults faults = {}, QuickPulseOptions options = {})
        : PartRig(std::move(params), std::move(faults), options) {}
};

TEST(QuickPulsePart, program_pulses_repeat_until_the_verify_reads_the_byte) {
    Rig rig(intel_28f010());
    rig.run([&](Bus& bus) {
        int multi_pulse_bytes = 0;
        for (std::uint32_t offset = 0; offset < 256; ++offset) {
            const std::uint8_t data = static_cast<std::uint8_t>(offset * 37);
            const std::uint8_t first = bus.pulse_and_verify(offset, data);
            // Whatever one pulse leaves, it only ever clears bits that data clears.
            ASSERT_EQ(first & data, data) << "offset " << offset;
            if (first != data) {
                ++multi_pulse_bytes;
                const int more = bus.program(offset, data);
                ASSERT_GT(more, 0) << "offset " << offset;
                ASSERT_LT(more, MAX_PROGRAM_PULSES);
            }
        }
        EXPECT_GT(multi_pulse_bytes, 0) << "some byte needs more than one pulse";
        EXPECT_LT(multi_pulse_bytes, 128) << "most take one";
        bus.write(0, READ);
        for (std::uint32_t offset = 0; offset < 256; ++offset) {
            ASSERT_EQ(bus.read(offset), static_cast<std::uint8_t>(offset * 37));
        }
    });
}

TEST(QuickPulsePart, a_pulse_lasts_until_the_next_write_or_the_stop_timer) {
    Rig rig(amd_28f256());
    rig.run([&](Bus& bus) {
        bus.write(0x10, PROGRAM);
        bus.write(0x10, 0x00);
        bus.write(0x10, PROGRAM_VERIFY);  // a pulse of one bus cycle
        EXPECT_EQ(bus.read(0x10), 0xFF);
        // Waiting fifty pulse times before the verify still gives one pulse: the stop
        // timer ended it, so bytes that need more than one are not done.
        int unfinished = 0;
        for (std::uint32_t offset = 0x100; offset < 0x140; ++offset) {
            bus.write(offset, PROGRAM);
            bus.write(offset, 0x00);
            bus.wait(50 * PROGRAM_PULSE_NS);
            bus.write(offset, PROGRAM_VERIFY);
            if (bus.read(offset) != 0x00) ++unfinished;
        }
        EXPECT_GT(unfinished, 0);
    });
}

TEST(QuickPulsePart, program_verify_reads_the_programmed_address_wherever_it_is_read) {
    Rig rig(amd_28f256());
    rig.part.cells()[0x200] = 0x42;
    rig.run([&](Bus& bus) {
        ASSERT_GT(bus.program(0x100, 0x81), 0);
        EXPECT_EQ(bus.read(0x200), 0x81) << "verify mode until another command";
        bus.write(0x200, ERASE_VERIFY);
        EXPECT_EQ(bus.read(0x100), 0x42) << "erase verify reads the address it was written at";
        bus.write(0, READ);
        EXPECT_EQ(bus.read(0x200), 0x42);
    });
}

TEST(QuickPulsePart, identifier_codes_at_0_and_1_then_the_array) {
    struct Case {
        const char* name;
        PartSpec params;
        std::uint8_t command;
    };
    const Case cases[] = {
        {"Intel 28F010 90h", intel_28f010(), READ_ID},
        {"AMD 28F256 80h", amd_28f256(), READ_ID_AMD},
    };
    for (const Case& c : cases) {
        Rig rig(c.params);
        rig.part.cells()[1] = 0x5E;
        rig.run([&](Bus& bus) {
            bus.write(0, c.command);
            EXPECT_EQ(bus.read(0), c.params.maker_id) << c.name;
            EXPECT_EQ(bus.read(1), c.params.device_id) << c.name;
            bus.write(0, READ);
            EXPECT_EQ(bus.read(1), 0x5E) << c.name;
        });
    }
}

TEST(QuickPulsePart, without_12_volts_the_part_is_a_read_only_eprom) {
    Rig rig(amd_28f256());
    rig.part.set_vpp(false);
    rig.part.cells()[0] = 0x33;
    rig.part.cells()[1] = 0x44;
    rig.run([&](Bus& bus) {
        bus.write(0, READ_ID);
        EXPECT_EQ(bus.read(0), 0x33);
        EXPECT_EQ(bus.read(1), 0x44);
        EXPECT_EQ(bus.program(1, 0x00), 0);
        EXPECT_EQ(bus.erase(32 * KB, 3), 0);
        EXPECT_EQ(bus.read(1), 0x44);
    });
}

TEST(QuickPulsePart, erase_after_programming_everything_to_00_then_reprogram) {
    Rig rig(amd_28f256());
    rig.part.cells()[0x1234] = 0x5A;
    rig.run([&](Bus& bus) {
        for (std::uint32_t offset = 0; offset < 32 * KB; ++offset) {
            ASSERT_GT(bus.program(offset, 0x00), 0) << "offset " << offset;
        }
        const int pulses = bus.erase(32 * KB);
        EXPECT_GE(pulses, 2) << "some bytes take more than one erase pulse";
        EXPECT_LE(pulses, 3);
        bus.write(0, READ);
        for (std::uint32_t offset = 0; offset < 32 * KB; ++offset) {
            ASSERT_EQ(bus.read(offset), 0xFF) << "offset " << offset;
        }
        EXPECT_GT(bus.program(0x1234, 0x5A), 0);
    });
}

// Erasing without programming to 00h first is the user's risk: the bytes that were
// not 00h are over-erased and will not take a program within the 25 pulses.
TEST(QuickPulsePart, erasing_without_programming_to_00_over_erases_those_bytes) {
    Rig rig(amd_28f256());
    std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
    rig.part.cells()[0x300] = 0xA5;
    rig.run([&](Bus& bus) {
        EXPECT_GT(bus.erase(32 * KB), 0);
        bus.write(0, READ);
        EXPECT_EQ(bus.read(0x300), 0xFF) << "reads erased like the rest";
        EXPECT_EQ(bus.program(0x300, 0x00), 0);
        EXPECT_GT(bus.program(0x301, 0x00), 0) << "a byte that was 00h programs";
    });
}

TEST(QuickPulsePart, a_byte_programmed_to_00_needs_an_erase_to_read_ff) {
    Rig rig(amd_28f256());
    rig.run([&](Bus& bus) {
        ASSERT_GT(bus.program(0x40, 0x00), 0);
        EXPECT_EQ(bus.program(0x40, 0xFF), 0);
        // FFh FFh leaves a program setup: the first FFh is the data, which clears nothing.
        bus.write(0x40, PROGRAM);
        bus.write(0x40, RESET);
        bus.write(0x40, RESET);
        EXPECT_EQ(bus.read(0x40), 0x00);
        bus.write(0x41, READ_ID);
        EXPECT_EQ(bus.read(0x41), 0xA1) << "the reset left the command register working";
    });
}

TEST(QuickPulsePart, faults_show_as_bytes_that_never_verify) {
    {
        Rig rig(amd_28f256(), with([](Faults& f) { f.program_never_completes = true; }));
        rig.run([&](Bus& bus) { EXPECT_EQ(bus.program(0x40, 0x00), 0); });
    }
    {
        Rig rig(amd_28f256(), with([](Faults& f) { f.erase_never_completes = true; }));
        std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
        rig.run([&](Bus& bus) { EXPECT_EQ(bus.erase(32 * KB, 30), 0); });
    }
    {
        Rig rig(amd_28f256(), with([](Faults& f) { f.stuck = {{0x40, 0x08, 0x08}}; }));
        rig.run([&](Bus& bus) {
            EXPECT_EQ(bus.program(0x40, 0x00), 0);
            EXPECT_EQ(bus.read(0x40), 0x08) << "the verify shows the stuck bit";
        });
    }
    {
        Rig rig(amd_28f256(), with([](Faults& f) { f.silent = true; }));
        rig.run([&](Bus& bus) {
            bus.write(0, READ_ID);
            EXPECT_EQ(bus.read(0), 0xFF);
        });
    }
}

// A failed pulse leaves the cells and the byte's account as they were, so the host's
// loop simply needs one pulse more for each.
TEST(QuickPulsePart, each_transient_failure_costs_the_host_one_more_pulse) {
    for (const bool erase : {false, true}) {
        int pulses[2] = {};
        for (const std::uint32_t failures : {0u, 3u}) {
            Rig rig(amd_28f256(), with([&](Faults& f) { f.transient_failures = failures; }));
            if (erase) std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
            rig.run([&](Bus& bus) {
                pulses[failures ? 1 : 0] = erase ? bus.erase(32 * KB) : bus.program(0x40, 0x00);
            });
        }
        EXPECT_GT(pulses[0], 0) << erase;
        EXPECT_EQ(pulses[1], pulses[0] + 3) << erase;
    }
}

// The program verify passes; the bit leaks later, also where the part reads as an EPROM.
TEST(QuickPulsePart, a_weak_bit_passes_its_verify_and_reads_erased_after_its_decay) {
    Rig rig(amd_28f256(), with([](Faults& f) {
                f.weak = {{0x40, 0x10}};
                f.weak_decay_ns = 100 * NS_PER_US;
            }));
    rig.run([&](Bus& bus) {
        ASSERT_GT(bus.program(0x40, 0x00), 0);
        bus.write(0, READ);
        EXPECT_EQ(bus.read(0x40), 0x00);
        rig.part.set_vpp(false);
        bus.wait(100 * NS_PER_US);
        EXPECT_EQ(bus.read(0x40), 0x10);
    });
}

// MX28F1000P: automatic chip erase, pre-programming included.
TEST(QuickPulsePart, macronix_auto_chip_erase_reports_busy_then_reads_erased) {
    PartSpec params = quick_pulse_spec("MX 28F1000         ", 0xC2, 0x11, 128 * KB);
    params.byte_program = {15'000, 375'000};
    params.chip_erase = {5 * NS_PER_S, 30 * NS_PER_S};
    QuickPulseOptions options;
    options.auto_chip_erase = true;
    Rig rig(params, {}, options);
    rig.part.cells()[0x777] = 0x12;
    rig.run([&](Bus& bus) {
        bus.write(0, AUTO_ERASE);
        bus.write(0, AUTO_ERASE);
        const std::uint64_t started = bus.now();
        const std::uint8_t first = bus.read(0x777);
        const std::uint8_t second = bus.read(0x777);
        EXPECT_EQ(first & 0x80, 0) << "DQ7 0 while erasing";
        EXPECT_EQ((first ^ second) & 0x40, 0x40) << "DQ6 toggles";
        while (bus.read(0x777) != 0xFF && bus.now() - started < 30 * NS_PER_S)
            bus.wait(NS_PER_S / 100);
        EXPECT_GE(bus.now() - started, 5 * NS_PER_S);
        EXPECT_GT(bus.program(0x777, 0x00), 0) << "no over-erasure after the automatic erase";
    });
}

}  // namespace
}  // namespace kerfly::sim::flash
