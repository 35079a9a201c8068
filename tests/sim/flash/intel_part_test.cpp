/*
 * Drives a simulated Intel-style flash part directly over a test bus, with no machine around it,
 * and checks status, identifier codes and cells after commands. Spec builders describe the blocks
 * and locks of several chips, Rig joins one such part to a Bus, and Bus adds the polling loops for
 * program and erase. Time is virtual, so waiting out an erase of seconds costs little. After a
 * program or erase, reads give status until FFh is written, and error bits stay until 50h, so
 * tests clear errors between operations and return to the array before they compare data.
 */
#include "sim/flash/intel_part.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "part_rig.h"

namespace kerfly::sim::flash {
namespace {

using testing::with;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t READ_ARRAY = 0xFF, READ_ID = 0x90, READ_STATUS = 0x70, CLEAR_STATUS = 0x50,
                       PROGRAM = 0x40, PROGRAM_ALTERNATE = 0x10, ERASE = 0x20, CONFIRM = 0xD0,
                       SUSPEND = 0xB0;
constexpr std::uint8_t READY = IntelPart::SR_READY, ERASE_ERROR = IntelPart::SR_ERASE_ERROR,
                       PROGRAM_ERROR = IntelPart::SR_PROGRAM_ERROR, VPP_LOW = IntelPart::SR_VPP_LOW,
                       LOCKED = IntelPart::SR_LOCKED, SUSPENDED = IntelPart::SR_ERASE_SUSPENDED;

// Timings are test data, not data-sheet values.
constexpr Duration BYTE_PROGRAM{10'000, 100'000};
// Typical 0.7 s, maximum 7 s, in virtual nanoseconds. The tests take the typical time as the least
// a good operation may need and build their waiting limits from the maximum.
constexpr Duration BLOCK_ERASE{700'000'000, 7'000'000'000};

PartSpec intel_spec(std::string_view name, std::uint8_t maker, std::uint16_t device,
                    std::vector<SectorRun> sectors, std::vector<std::uint32_t> locked) {
    PartSpec params;
    params.name = name;
    params.family = Family::intel_status;
    params.maker_id = maker;
    params.device_id = device;
    // The size follows from the block map, so the two cannot disagree: 112 + 2 * 4 + 8 gives 128
    // KB. The sum must come before sectors is moved from.
    for (const SectorRun& run : sectors) params.size_bytes += run.count * run.size_bytes;
    params.sectors = std::move(sectors);
    params.byte_program = BYTE_PROGRAM;
    params.sector_erase = BLOCK_ERASE;
    // These are block numbers counted from the lowest address across the runs, not run numbers:
    // with runs of 1, 2 and 1 blocks the last block is 3.
    params.locked_sectors = std::move(locked);
    return params;
}

// Blocks from the lowest address; the 8 KB boot block is block 3.
PartSpec i28f001bx_t() {
    return intel_spec("Intel  28F001 BX-T ", 0x89, 0x94, {{1, 112 * KB}, {2, 4 * KB}, {1, 8 * KB}},
                      {3});
}

PartSpec i28f400bx_t() {
    // The blocks add up to 384 + 96 + 16 + 16 = 512 KB. The 16 KB block at the top follows 3 + 1 +
    // 2 others, so its number is 6.
    PartSpec params = intel_spec("Intel  28F400 BX-T ", 0x89, 0x4470,
                                 {{3, 128 * KB}, {1, 96 * KB}, {2, 8 * KB}, {1, 16 * KB}}, {6});
    params.id_layout = IdLayout::x16_byte_mode;
    return params;
}

// Top boot: seven 64 KB main blocks, then eight 8 KB parameter blocks; the top two
// are the ones WP# locks.
PartSpec i28f400b3_t() {
    // 7 + 8 = 15 blocks, numbered 0 to 14, so 13 and 14 cover the top 16 KB, from 496 KB to 512
    // KB.
    PartSpec params =
        intel_spec("Intel  28F400 B3   ", 0x89, 0x8894, {{7, 64 * KB}, {8, 8 * KB}}, {13, 14});
    params.id_layout = IdLayout::x16_byte_mode;
    return params;
}

// Every block of a firmware hub is write-locked from reset.
PartSpec i82802ab() {
    return intel_spec("Intel  FWH4        ", 0x89, 0xAD, {{8, 64 * KB}}, {0, 1, 2, 3, 4, 5, 6, 7});
}

// Blocks 2 and 5 have their stored lock bit set.
PartSpec sharp_lh28f020() {
    return intel_spec("Sharp LH28F020     ", 0xB0, 0x32, {{16, 16 * KB}}, {2, 5});
}

// With this option a refusal on a locked block raises LOCKED beside the program or erase error.
// Without it only the error bit shows, as the boot block case of the 28F001BX expects.
IntelOptions locked_block_reported() {
    IntelOptions options;
    options.reports_locked_block = true;
    return options;
}

IntelOptions sharp() {
    IntelOptions options;
    options.sharp_protection = true;
    return options;
}

class Bus : public testing::PartBus {
  public:
    using PartBus::PartBus;

    // Reads status every step_ns until SR.7 says ready or limit_ns has passed.
    std::uint8_t wait_ready(std::uint32_t offset, std::uint64_t step_ns, std::uint64_t limit_ns) {
        // The limit is virtual time. A part that never gets ready makes this return its last
        // status with READY clear instead of looping on, so the caller has to check the bit.
        const std::uint64_t deadline = now() + limit_ns;
        std::uint8_t sr = read(offset);
        while (!(sr & READY) && now() < deadline) {
            wait(step_ns);
            sr = read(offset);
        }
        return sr;
    }
    // Leaves the part showing status with its error bits in place. Clear them before judging the
    // next operation, and write READ_ARRAY before reading a cell. The limit is 10 * 100,000 ns = 1
    // ms.
    std::uint8_t program(std::uint32_t offset, std::uint8_t value) {
        write(offset, PROGRAM);
        write(offset, value);
        return wait_ready(offset, 1'000, 10 * BYTE_PROGRAM.maximum_ns);
    }
    std::uint8_t erase(std::uint32_t offset) {
        write(offset, ERASE);
        write(offset, CONFIRM);
        // Polls each virtual millisecond for up to 2 * 7 s = 14 s, enough for an operation that
        // uses its full maximum time.
        return wait_ready(offset, 1'000'000, 2 * BLOCK_ERASE.maximum_ns);
    }
};

// An Intel-style part with VPP on unless a test turns it off.
struct Rig : testing::PartRig<IntelPart, Bus> {
    explicit Rig(PartSpec params, IntelOptions options = {}, Faults faults = {})
        : PartRig(std::move(params), std::move(faults), options) {}
};

TEST(IntelPart, program_shows_busy_then_ready_and_status_until_read_array) {
    Rig rig(i28f001bx_t());
    rig.run([&](Bus& bus) {
        bus.write(0x1234, PROGRAM);
        // Taken before the data write, which is the cycle that starts the operation, so the
        // measured time covers all of it.
        const std::uint64_t started = bus.now();
        bus.write(0x1234, 0x5A);
        EXPECT_EQ(bus.read(0x1234), 0x00) << "SR.7 low while the state machine works";
        const std::uint8_t sr = bus.wait_ready(0x1234, 1'000, BYTE_PROGRAM.maximum_ns);
        EXPECT_EQ(sr, READY);
        EXPECT_GE(bus.now() - started, BYTE_PROGRAM.typical_ns);
        EXPECT_EQ(bus.read(0x1234), READY) << "status until FFh";
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x1234), 0x5A);
    });
}

TEST(IntelPart, alternate_program_setup_programs_and_bits_only_clear) {
    Rig rig(i28f001bx_t());
    rig.run([&](Bus& bus) {
        bus.write(0x100, PROGRAM_ALTERNATE);
        bus.write(0x100, 0x00);
        EXPECT_EQ(bus.wait_ready(0x100, 1'000, BYTE_PROGRAM.maximum_ns), READY);
        // Programming 0xFF over 0x00 changes nothing and is no error.
        EXPECT_EQ(bus.program(0x100, 0xFF), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x100), 0x00);
        // Only an erase turns bits back to 1. Offset 0x100 lies in block 0, which has no lock, so
        // the byte goes from 0x00 to 0xFF.
        EXPECT_EQ(bus.erase(0x100), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x100), 0xFF);
    });
}

struct IdCase {
    const char* name;
    PartSpec params;
    std::vector<std::uint8_t> bytes;  // at byte addresses 0, 1, 2, 3
};

TEST(IntelPart, identifier_codes_sit_at_the_real_addresses_and_ffh_returns_to_the_array) {
    const IdCase cases[] = {
        {"28F001BX-T, x8", i28f001bx_t(), {0x89, 0x94}},
        {"28F400BX-T in byte mode", i28f400bx_t(), {0x89, 0x00, 0x70, 0x44}},
        {"28F400B3-T, 16-bit device ID", i28f400b3_t(), {0x89, 0x00, 0x94, 0x88}},
        {"82802AB firmware hub", i82802ab(), {0x89, 0xAD}},
    };
    for (const IdCase& c : cases) {
        Rig rig(c.params);
        // The array holds A0h to A3h at the addresses read below. None of these is an expected
        // code, so array data cannot pass for an identifier, and 0xA1 at the end proves the return
        // to the array.
        for (std::size_t i = 0; i < 4; ++i)
            rig.part.cells()[i] = static_cast<std::uint8_t>(0xA0 + i);
        rig.run([&](Bus& bus) {
            bus.write(0, READ_ID);
            for (std::size_t i = 0; i < c.bytes.size(); ++i) {
                // On the x16 parts the device code is the word at word address 1, low byte first:
                // 0x4470 gives 70h at byte 2 and 44h at byte 3. The x8 parts have it at byte 1.
                EXPECT_EQ(bus.read(static_cast<std::uint32_t>(i)), c.bytes[i])
                    << c.name << " byte " << i;
            }
            if (c.params.id_layout == IdLayout::x16_byte_mode) {
                // A word cycle at the device address gives the whole 16-bit code.
                EXPECT_EQ(bus.read_word(2), c.params.device_id) << c.name;
            }
            bus.write(0, READ_ARRAY);
            EXPECT_EQ(bus.read(1), 0xA1) << c.name;
        });
    }
}

// BYTE# high (28F400BX, 28F160B3 sheets): codes are words at word addresses 0 and 1,
// a program command takes one data word, and status sits on DQ0-DQ7.
TEST(IntelPart, in_word_mode_codes_are_words_and_a_program_takes_a_whole_word) {
    struct Case {
        PartSpec (*params)();
        std::uint16_t device;
    };
    for (const Case& c : {Case{i28f400bx_t, 0x4470}, Case{i28f400b3_t, 0x8894}}) {
        Rig r(c.params());
        r.part.set_word_mode(true);
        r.bus.write(0, READ_ID);
        EXPECT_EQ(r.bus.read16(0), 0x0089);
        EXPECT_EQ(r.bus.read16(2), c.device);
        EXPECT_EQ(r.bus.read(2), c.device & 0xFF) << "a byte read takes its lane";

        r.bus.write(0x1000, PROGRAM);
        r.bus.write16(0x1000, 0x1234);
        EXPECT_EQ(r.bus.read16(0x1000), 0x0000) << "busy: status, DQ8-DQ15 zero";
        EXPECT_EQ(r.bus.wait_ready(0x1000, 1'000, BYTE_PROGRAM.maximum_ns), READY);
        r.bus.write(0, READ_ARRAY);
        EXPECT_EQ(r.bus.read16(0x1000), 0x1234);
        EXPECT_EQ(r.bus.read(0x1001), 0x12);

        // A byte cycle drives one lane; the other floats high and programs nothing.
        r.bus.write(0x2000, PROGRAM);
        // The odd address is the upper lane, so 0x00 goes to DQ8-DQ15 while the lower lane counts
        // as 0xFF and clears no bits. The word ends as 0x00FF.
        r.bus.write(0x2001, 0x00);
        EXPECT_EQ(r.bus.wait_ready(0x2000, 1'000, BYTE_PROGRAM.maximum_ns), READY);
        r.bus.write(0, READ_ARRAY);
        EXPECT_EQ(r.bus.read16(0x2000), 0x00FF);
    }
}

TEST(IntelPart, block_erase_clears_only_the_addressed_block) {
    Rig rig(i28f001bx_t());
    std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
    rig.run([&](Bus& bus) {
        const std::uint64_t started = bus.now();
        // An address inside a block selects it; 116 KB + 17 is not the start. Only the 4 KB from
        // 116 KB to 120 KB may turn to 0xFF, which the loop below checks byte by byte.
        EXPECT_EQ(bus.erase(112 * KB + 4 * KB + 17), READY);  // second parameter block
        EXPECT_GE(bus.now() - started, BLOCK_ERASE.typical_ns);
    });
    const auto& cells = rig.part.cells();
    for (std::uint32_t i = 0; i < cells.size(); ++i) {
        const bool in_block = i >= 116 * KB && i < 120 * KB;
        ASSERT_EQ(cells[i], in_block ? 0xFF : 0x00) << "offset " << i;
    }
}

TEST(IntelPart, erase_setup_without_confirm_sets_both_error_bits_until_clear_status) {
    Rig rig(i28f001bx_t());
    rig.part.cells()[0x10] = 0x00;
    rig.run([&](Bus& bus) {
        bus.write(0x10, ERASE);
        // Here FFh is taken as the second cycle of the erase and, not being D0h, breaks the
        // sequence. The same byte written again after the status read is a command and brings back
        // the array.
        bus.write(0x10, READ_ARRAY);
        EXPECT_EQ(bus.read(0x10), READY | ERASE_ERROR | PROGRAM_ERROR);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x10), 0x00) << "nothing erased";
        bus.write(0, READ_STATUS);
        EXPECT_EQ(bus.read(0), READY | ERASE_ERROR | PROGRAM_ERROR) << "errors stay";
        bus.write(0, CLEAR_STATUS);
        EXPECT_EQ(bus.read(0), READY);
    });
}

struct RefusalCase {
    const char* name;
    PartSpec params;
    IntelOptions options;
    bool vpp;
    Faults faults;
    std::uint32_t offset;
    std::uint8_t program_status;
    std::uint8_t erase_status;
};

TEST(IntelPart, refused_program_and_erase_report_why_and_leave_the_cells) {
    // 127 KB lies in the 28F001BX boot block (120 to 128 KB) and 511 KB in block 14 of the B3
    // part. In the fault case VPP is switched on, and the fault alone makes the part see it low.
    const RefusalCase cases[] = {
        {"VPP off",
         i28f001bx_t(),
         {},
         false,
         {},
         0x100,
         READY | VPP_LOW | PROGRAM_ERROR,
         READY | VPP_LOW | ERASE_ERROR},
        {"VPP low fault",
         i28f001bx_t(),
         {},
         true,
         with([](Faults& f) { f.vpp_low = true; }),
         0x100,
         READY | VPP_LOW | PROGRAM_ERROR,
         READY | VPP_LOW | ERASE_ERROR},
        {"BX boot block",
         i28f001bx_t(),
         {},
         true,
         {},
         127 * KB,
         READY | PROGRAM_ERROR,
         READY | ERASE_ERROR},
        {"B3 locked parameter block",
         i28f400b3_t(),
         locked_block_reported(),
         true,
         {},
         511 * KB,
         READY | PROGRAM_ERROR | LOCKED,
         READY | ERASE_ERROR | LOCKED},
        {"firmware hub block",
         i82802ab(),
         locked_block_reported(),
         true,
         {},
         0x100,
         READY | PROGRAM_ERROR | LOCKED,
         READY | ERASE_ERROR | LOCKED},
    };
    for (const RefusalCase& c : cases) {
        Rig rig(c.params, c.options, c.faults);
        rig.part.set_vpp(c.vpp);
        // 0xF0 would show either operation leaking through: a program to 0x00 would clear its
        // upper half and an erase would set its lower half.
        rig.part.cells()[c.offset] = 0xF0;
        rig.run([&](Bus& bus) {
            EXPECT_EQ(bus.program(c.offset, 0x00), c.program_status) << c.name;
            // Without this the program error would still be set and would mix with the status of
            // the erase.
            bus.write(0, CLEAR_STATUS);
            EXPECT_EQ(bus.erase(c.offset), c.erase_status) << c.name;
            bus.write(0, READ_ARRAY);
            EXPECT_EQ(bus.read(c.offset), 0xF0) << c.name;
        });
    }
}

TEST(IntelPart, a_boot_block_the_board_unlocks_programs_and_erases) {
    Rig rig(i28f001bx_t());
    // The board's line overrides the lock in the spec: the same 127 KB is refused when the line is
    // left alone.
    rig.part.set_boot_block_unlocked(true);
    rig.run([&](Bus& bus) {
        EXPECT_EQ(bus.program(127 * KB, 0x12), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(127 * KB), 0x12);
        EXPECT_EQ(bus.erase(127 * KB), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(127 * KB), 0xFF);
    });
}

// 28F400BL data sheet: after 40h it takes two FFh to get back to the array. The first
// is the (harmless) program data.
TEST(IntelPart, program_setup_takes_the_first_ffh_as_data) {
    Rig rig(i28f400bx_t());
    rig.part.cells()[0x20] = 0x3C;
    rig.run([&](Bus& bus) {
        bus.write(0x20, PROGRAM);
        // Programming 0xFF clears no bits, so the cell keeps 0x3C, but it still runs as a program.
        // The part must be ready again before the second FFh counts as a command.
        bus.write(0x20, READ_ARRAY);
        EXPECT_EQ(bus.wait_ready(0x20, 1'000, BYTE_PROGRAM.maximum_ns), READY);
        bus.write(0x20, READ_ARRAY);
        EXPECT_EQ(bus.read(0x20), 0x3C);
    });
}

TEST(IntelPart, while_busy_only_read_status_and_suspend_are_taken) {
    Rig rig(i28f001bx_t());
    rig.part.cells()[64 * KB] = 0x77;
    rig.run([&](Bus& bus) {
        const std::uint32_t parameter_block = 116 * KB;
        bus.write(parameter_block, ERASE);
        bus.write(parameter_block, CONFIRM);
        // Both writes arrive during the erase and are dropped: the next read gives the busy status
        // 0x00, where identifier mode would give 0x89.
        bus.write(0, READ_ARRAY);
        bus.write(0, READ_ID);
        EXPECT_EQ(bus.read(0), 0x00) << "still busy, still status";
        bus.write(0, SUSPEND);
        EXPECT_EQ(bus.read(0), READY | SUSPENDED);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(64 * KB), 0x77) << "another block reads during the suspend";
        // D0h resumes a suspended erase as well as confirming a new one. SR.7 then falls again
        // until the rest of the erase is done.
        bus.write(0, CONFIRM);
        EXPECT_EQ(bus.read(0), 0x00) << "busy again";
        EXPECT_EQ(bus.wait_ready(0, 1'000'000, BLOCK_ERASE.maximum_ns), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(parameter_block), 0xFF);
        EXPECT_EQ(bus.read(64 * KB), 0x77);
    });
}

TEST(IntelPart, faults_show_as_the_state_machine_reports_them) {
    {
        Rig rig(i28f001bx_t(), {}, with([](Faults& f) { f.program_never_completes = true; }));
        rig.run([&](Bus& bus) {
            EXPECT_EQ(bus.program(0x40, 0x00) & READY, 0) << "stays busy";
            // The 0x00 that follows is the busy status with READY clear, not the data the program
            // was meant to leave.
            bus.write(0, READ_ARRAY);
            EXPECT_EQ(bus.read(0x40), 0x00) << "FFh is ignored while busy";
        });
    }
    {
        Rig rig(i28f001bx_t(), {}, with([](Faults& f) { f.erase_never_completes = true; }));
        rig.run([&](Bus& bus) { EXPECT_EQ(bus.erase(0x40) & READY, 0) << "stays busy"; });
    }
    {
        // Bit 0 stuck at 1 will not program; bit 7 stuck at 0 will not erase.
        const std::uint32_t parameter_block = 116 * KB;
        Rig rig(i28f001bx_t(), {}, with([&](Faults& f) {
                    // Each entry gives an offset, a bit mask and the level those bits are held at.
                    // Programming 0x00 leaves 0x00 | 0x01 = 0x01 and erasing leaves 0xFF & ~0x80 =
                    // 0x7F; both miss their target, which sets the error bits.
                    f.stuck = {{0x40, 0x01, 0x01}, {parameter_block, 0x80, 0x00}};
                }));
        rig.run([&](Bus& bus) {
            EXPECT_EQ(bus.program(0x40, 0x00), READY | PROGRAM_ERROR);
            bus.write(0, CLEAR_STATUS);
            EXPECT_EQ(bus.erase(parameter_block), READY | ERASE_ERROR);
            bus.write(0, READ_ARRAY);
            EXPECT_EQ(bus.read(0x40), 0x01);
            EXPECT_EQ(bus.read(parameter_block), 0x7F);
        });
    }
    {
        Rig rig(i28f001bx_t(), {}, with([](Faults& f) { f.silent = true; }));
        // With 0x00 in the cell, a read of 0xFF can be neither the array nor the 0x89 code: the
        // part is not answering.
        rig.part.cells()[0] = 0x00;
        rig.run([&](Bus& bus) {
            bus.write(0, READ_ID);
            EXPECT_EQ(bus.read(0), 0xFF);
            EXPECT_EQ(bus.read(1), 0xFF);
        });
    }
}

TEST(IntelPart, transient_failures_end_with_an_error_bit_and_the_cells_as_they_were) {
    const std::uint32_t parameter_block = 112 * KB;
    // Program and erase draw on one count. The first program and the first erase use up the two
    // failures, and the same operations then succeed.
    Rig rig(i28f001bx_t(), {}, with([](Faults& f) { f.transient_failures = 2; }));
    rig.part.cells()[parameter_block] = 0x00;
    rig.run([&](Bus& bus) {
        const std::uint64_t started = bus.now();
        EXPECT_EQ(bus.program(0x40, 0x12), READY | PROGRAM_ERROR);
        // A failing program is given up only after the maximum time, not the typical one.
        EXPECT_GE(bus.now() - started, BYTE_PROGRAM.maximum_ns);
        bus.write(0, CLEAR_STATUS);
        EXPECT_EQ(bus.erase(parameter_block), READY | ERASE_ERROR);
        bus.write(0, CLEAR_STATUS);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x40), 0xFF);
        EXPECT_EQ(bus.read(parameter_block), 0x00);

        EXPECT_EQ(bus.program(0x40, 0x12), READY);
        EXPECT_EQ(bus.erase(parameter_block), READY);
        bus.write(0, READ_ARRAY);
        EXPECT_EQ(bus.read(0x40), 0x12);
        EXPECT_EQ(bus.read(parameter_block), 0xFF);
    });
}

TEST(IntelPart, sharp_blocks_are_locked_from_power_up_until_protect_reset) {
    Rig rig(sharp_lh28f020(), sharp());
    rig.run([&](Bus& bus) {
        // Block 0 has no stored lock bit and is refused all the same, because after power-up the
        // protection covers the whole part.
        EXPECT_EQ(bus.program(0x10, 0x00), READY | PROGRAM_ERROR);
        bus.write(0, CLEAR_STATUS);
        // Protect Reset: 47h, then D0h at 0FFh.
        bus.write(0, 0x47);
        bus.write(0x0FF, CONFIRM);
        EXPECT_EQ(bus.program(0x10, 0x00), READY);
        EXPECT_EQ(bus.program(2 * 16 * KB, 0x00), READY) << "lock bits do not count now";
        // Protect Set: the stored lock bits decide; Lock Block adds block 7.
        bus.write(7 * 16 * KB, 0x77);
        // The confirm for a block lock goes to that block's own address, not to 0FFh. The new lock
        // bit has no effect until Protect Set puts the stored bits in force.
        bus.write(7 * 16 * KB, CONFIRM);
        bus.write(0, 0x57);
        bus.write(0x0FF, CONFIRM);
        EXPECT_EQ(bus.program(5 * 16 * KB, 0x00), READY | PROGRAM_ERROR);
        bus.write(0, CLEAR_STATUS);
        EXPECT_EQ(bus.program(7 * 16 * KB, 0x00), READY | PROGRAM_ERROR);
        bus.write(0, CLEAR_STATUS);
        EXPECT_EQ(bus.program(6 * 16 * KB, 0x00), READY);
        // A confirm away from 0FFh is a command-sequence error.
        bus.write(0, 0x47);
        // 0x1FF has the same low byte as 0x0FF, so a part that compared only eight address bits
        // would wrongly accept it.
        bus.write(0x1FF, CONFIRM);
        EXPECT_EQ(bus.read(0), READY | PROGRAM_ERROR | ERASE_ERROR);
    });
}

TEST(IntelPart, sharp_erase_all_unlocked_blocks_skips_the_locked_ones) {
    Rig rig(sharp_lh28f020(), sharp());
    std::fill(rig.part.cells().begin(), rig.part.cells().end(), 0x00);
    rig.run([&](Bus& bus) {
        // Protect Set comes first so that the stored lock bits decide. In the power-up state no
        // block could be erased.
        bus.write(0, 0x57);
        bus.write(0x0FF, CONFIRM);
        bus.write(0, 0xA7);
        bus.write(0, CONFIRM);
        // The limit allows 7 s for each of the 16 blocks, 112 s of virtual time, although two of
        // them are skipped. Skipping a locked block is not an error, so the status is READY alone.
        EXPECT_EQ(bus.wait_ready(0, 1'000'000, 16 * BLOCK_ERASE.maximum_ns), READY);
    });
    for (std::uint32_t block = 0; block < 16; ++block) {
        const bool locked = block == 2 || block == 5;
        EXPECT_EQ(rig.part.cells()[block * 16 * KB + 99], locked ? 0x00 : 0xFF)
            << "block " << block;
    }
}

// Writes the state machine does not take are reported with what it waited for; what it
// then does (array mode, or a sequence error in the status) is the data sheet's.
TEST(IntelPart, unexpected_cycles_are_reported_with_what_the_state_machine_waited_for) {
    Rig rig(i28f001bx_t());
    std::vector<std::string> seen;
    rig.part.observe([&](const OperationReport& report) {
        // Ordinary commands are reported through the same observer, so they are filtered out here
        // and only the refused cycles are kept.
        if (report.operation != Operation::unexpected) return;
        seen.push_back(std::to_string(report.offset) + " " + std::to_string(report.value) + " " +
                       std::string(report.expected));
    });
    rig.run([&](Bus& bus) {
        // 0x77 starts a block lock on the Sharp part, but this rig is built without that option.
        bus.write(0x100, 0x77);  // no command
        EXPECT_EQ(bus.read(0x100), 0xFF) << "array mode";
        bus.write(0x200, ERASE);
        bus.write(0x200, 0x55);  // not the confirm
        EXPECT_EQ(bus.read(0x200), READY | PROGRAM_ERROR | ERASE_ERROR) << "sequence error";
    });
    // Offset and value are decimal: 0x100 and 0x77 give 256 and 119, 0x200 and 0x55 give 512 and
    // 85. The expected text follows the state: the list of commands when idle, only D0h after an
    // erase setup.
    EXPECT_EQ(seen, (std::vector<std::string>{"256 119 FF, 90, 70, 50, 40, 10 or 20",
                                              "512 85 D0 (confirm)"}));
}

}  // namespace
}  // namespace kerfly::sim::flash
