// The system BIOS a DOS program finds: vectors, data area, keyboard, system and APM
// services.
#include "sim/bios/bios.h"

#include <gtest/gtest.h>

#include "sim/board/vga.h"
#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

constexpr std::uint32_t BIOS_AREA_BASE = 0xE0000;

// Runs one software interrupt and returns the registers as the service left them. DX and the
// registers that are not parameters keep their defaults. A service that stops the machine throws
// MachineStop instead of returning.
Registers call(Machine& m, std::uint8_t vector, std::uint16_t ax, std::uint16_t bx = 0,
               std::uint16_t cx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    m.interrupt(vector, r);
    return r;
}

// BIOS services report failure or an unsupported function in the carry flag, usually with a code
// in AH.
bool carry(const Registers& r) {
    return (r.flags & FLAG_CARRY) != 0;
}

// The reference machine with its part erased, so that the BIOS area holds the
// simulator's own image rather than a copy of the part's top.
MachineConfig own_bios_image() {
    MachineConfig config;
    config.flash.front().initial_built_in.clear();
    return config;
}

TEST(BiosVectors, services_point_at_iret_entries_in_the_bios_and_the_rest_stay_null) {
    Machine m{own_bios_image()};
    for (std::uint8_t v = 0x60; v <= 0x67; ++v)
        EXPECT_TRUE(is_null(m.interrupts().vector(v))) << int{v};
    for (std::uint8_t v : {0x08, 0x09, 0x11, 0x12, 0x13, 0x15, 0x16, 0x19, 0x1A, 0x1C, 0x70}) {
        const FarPointer p = m.interrupts().vector(v);
        ASSERT_EQ(p.segment, 0xF000) << int{v};
        // A real-mode address is segment * 16 + offset, so F000:E0C0 is 0xFE0C0. 0xCF is the
        // opcode of IRET: a program that chains to one of these vectors comes straight back.
        EXPECT_EQ(m.bus().peek8(p.segment * 16u + p.offset), 0xCF) << int{v};
    }
    // INT 10h has to be set, but it is not held to segment F000 or to an IRET.
    EXPECT_FALSE(is_null(m.interrupts().vector(0x10)));
}

TEST(BiosVectors, image_carries_reset_jump_release_date_and_model_byte) {
    Machine m{own_bios_image()};
    // The processor starts at 0xFFFF0, where 0xEA opens a five-byte far jump; the date follows
    // directly at 0xFFFF5. The model byte 0xFC at 0xFFFFE marks an AT.
    EXPECT_EQ(m.bus().peek8(0xFFFF0), 0xEA);
    EXPECT_EQ(m.bus().peek_string(0xFFFF5, 8), "12/16/26");
    EXPECT_EQ(m.bus().peek8(0xFFFFE), 0xFC);
}

TEST(BiosVectors, image_names_the_board_at_f000_e0c0_as_the_description_says) {
    const struct {
        const char* id;
        const char* expected;  // the bytes up to and with the NUL
    } cases[] = {{nullptr, "KERFLY-REF1"}, {"OTHER-7", "OTHER-7"}, {"", ""}};
    for (const auto& c : cases) {
        MachineConfig config = own_bios_image();
        if (c.id) config.board_id = c.id;
        Machine m{config};
        const std::string expected = c.expected;
        EXPECT_EQ(m.bus().peek_string(0xFE0C0, 64), expected) << expected;
        // The NUL comes right behind the name: "OTHER-7" has seven characters, so it is at
        // 0xFE0C7.
        EXPECT_EQ(m.bus().peek8(0xFE0C0 + static_cast<std::uint32_t>(expected.size())), 0x00);
    }
}

TEST(BiosServices, memory_equipment_and_disk_reset_answer_as_post_left_them) {
    MachineConfig config;
    config.ram_kb = 8192;
    Machine m{config};
    EXPECT_EQ(call(m, 0x12, 0).ax, 640);
    EXPECT_EQ(call(m, 0x11, 0).ax & 0x30, 0x20);  // 80-column colour display
    // AH=88h counts the kilobytes above the first megabyte, so 8192 KB of memory gives 7168.
    EXPECT_EQ(call(m, 0x15, 0x8800).ax, 8192 - 1024);

    const Registers reset = call(m, 0x13, 0x0000);
    EXPECT_FALSE(carry(reset));
    EXPECT_EQ(high_byte(reset.ax), 0x00);
    // AX=0201h asks for one sector. Unlike the reset, the read fails, with carry set and a nonzero
    // status in AH.
    const Registers read = call(m, 0x13, 0x0201);
    EXPECT_TRUE(carry(read));
    EXPECT_NE(high_byte(read.ax), 0x00);
}

TEST(BiosServices, bootstrap_interrupt_restarts_the_machine) {
    Machine m{MachineConfig{}};
    try {
        // The restart arrives as an exception out of interrupt(), so a normal return from the call
        // is itself the failure.
        call(m, 0x19, 0);
        FAIL() << "INT 19h returned";
    } catch (const MachineStop& stop) {
        EXPECT_EQ(stop.how, MachineStop::How::reset);
    }
}

TEST(BiosKeyboard, buffer_holds_fifteen_stored_keys_and_refuses_the_sixteenth) {
    Machine m{MachineConfig{}};
    for (int i = 0; i < 15; ++i) {
        // AH=05h stores CX as a key, scan code in the high byte and character in the low one: 'a'
        // goes in as 0x1061. AL answers 0 when stored and 1 when the buffer is full.
        const Registers r =
            call(m, 0x16, 0x0500, 0, make_word(0x10, static_cast<std::uint8_t>('a' + i)));
        EXPECT_EQ(low_byte(r.ax), 0) << i;
    }
    // One of the 16 words must stay free, because equal head and tail pointers mean an empty
    // buffer. The sixteenth key would make them equal.
    EXPECT_EQ(low_byte(call(m, 0x16, 0x0500, 0, 0x3920).ax), 1);
    // The head pointer is an offset from segment 0040h: 0x1E is the start of the ring at 0x41E.
    // Storing keys leaves it alone.
    EXPECT_EQ(m.bus().peek16(0x41A), 0x001E);

    // Taking keys out wraps the head round the 16-word ring.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(call(m, 0x16, 0x0000).ax, make_word(0x10, static_cast<std::uint8_t>('a' + i)));
    }
    EXPECT_EQ(m.bus().peek16(0x41A), m.bus().peek16(0x41C));
    // Keys stored by the program do not count as pressed by the person.
    EXPECT_TRUE(m.typist().keys_pressed().empty());
}

TEST(BiosKeyboard, wait_takes_stored_keys_first_then_the_person_presses_queued_keys) {
    Machine m{MachineConfig{}};
    m.typist().queue_key(*key_by_name("Y"));
    call(m, 0x16, 0x0500, 0, 0x3920);

    EXPECT_EQ(call(m, 0x16, 0x0000).ax, 0x3920);
    EXPECT_TRUE(m.typist().keys_pressed().empty());
    const std::uint64_t before = m.now();
    // Scan code 0x15 with 0x79, a lower-case 'y': the key named "Y" is pressed without Shift.
    EXPECT_EQ(call(m, 0x16, 0x1000).ax, 0x1579);
    ASSERT_EQ(m.typist().keys_pressed().size(), 1u);
    EXPECT_EQ(m.typist().keys_pressed()[0].name, "Y");
    EXPECT_GT(m.now(), before);  // the person takes time to react
    // With the queue empty, the person presses Enter.
    EXPECT_EQ(call(m, 0x16, 0x0000).ax, 0x1C0D);
}

TEST(BiosKeyboard, check_reports_without_removing_and_never_presses_a_key) {
    Machine m{MachineConfig{}};
    m.typist().queue_key(*key_by_name("Y"));
    Registers empty = call(m, 0x16, 0x0100);
    // The zero flag set means no key is waiting. Y is queued with the typist but not pressed yet,
    // and a check does not bring it in.
    EXPECT_TRUE(empty.flags & FLAG_ZERO);
    EXPECT_TRUE(m.typist().keys_pressed().empty());

    call(m, 0x16, 0x0500, 0, 0x011B);
    // Asked twice, since a check that removed the key would still pass the first time.
    for (int i = 0; i < 2; ++i) {
        const Registers r = call(m, 0x16, 0x1100);
        EXPECT_FALSE(r.flags & FLAG_ZERO);
        EXPECT_EQ(r.ax, 0x011B);
    }
    EXPECT_EQ(low_byte(call(m, 0x16, 0x0200).ax), m.bus().peek8(0x417));
}

TEST(BiosKeyboard, waiting_with_irq_1_masked_hangs_the_machine) {
    Machine m{MachineConfig{}};
    // Every line of the first interrupt controller is masked, including IRQ 1 of the keyboard. No
    // key could end the wait, so the machine stops with a fault instead of looping.
    m.out8(0x21, 0xFF);
    try {
        call(m, 0x16, 0x0000);
        FAIL() << "a key arrived";
    } catch (const MachineStop& stop) {
        EXPECT_EQ(stop.how, MachineStop::How::fault);
        EXPECT_NE(stop.message.find("IRQ 1"), std::string::npos) << stop.message;
    }
    EXPECT_TRUE(m.typist().keys_pressed().empty());
}

TEST(BiosApm, connect_then_disable_power_management_for_all_devices) {
    Machine m{MachineConfig{}};
    const Registers check = call(m, 0x15, 0x5300, 0x0000);
    EXPECT_FALSE(carry(check));
    EXPECT_EQ(check.bx, 0x504D);  // "PM"
    EXPECT_EQ(check.ax, 0x0102);

    // Disabling needs a connection first. The refusal must also leave power management as it was,
    // which the next lines check.
    const Registers early = call(m, 0x15, 0x5308, 0xFFFF, 0);
    EXPECT_TRUE(carry(early));
    EXPECT_EQ(high_byte(early.ax), 0x03);  // not connected
    EXPECT_TRUE(m.bios().apm_enabled());

    EXPECT_FALSE(carry(call(m, 0x15, 0x5301, 0x0000)));
    EXPECT_TRUE(m.bios().apm_connected());
    // A second connect is refused with 0x02 and the first connection stays usable.
    const Registers again = call(m, 0x15, 0x5301, 0x0000);
    EXPECT_TRUE(carry(again));
    EXPECT_EQ(high_byte(again.ax), 0x02);

    EXPECT_FALSE(carry(call(m, 0x15, 0x5308, 0xFFFF, 0)));
    EXPECT_FALSE(m.bios().apm_enabled());
    EXPECT_TRUE(call(m, 0x15, 0x5300, 0x0000).cx & 0x0008);  // reported as disabled

    // The two refusals differ: device 0x0002 is not recognised (0x09), while device 0x0001 is
    // accepted but state 2 is neither 0 for disable nor 1 for enable (0x0A).
    const Registers bad_device = call(m, 0x15, 0x5308, 0x0002, 1);
    EXPECT_EQ(high_byte(bad_device.ax), 0x09);
    const Registers bad_state = call(m, 0x15, 0x5308, 0x0001, 2);
    EXPECT_EQ(high_byte(bad_state.ax), 0x0A);

    const Registers version = call(m, 0x15, 0x530E, 0x0000, 0x0102);
    EXPECT_FALSE(carry(version));
    EXPECT_EQ(version.ax, 0x0102);

    // Disconnecting hands power management back to the BIOS.
    EXPECT_FALSE(carry(call(m, 0x15, 0x5304, 0x0000)));
    EXPECT_FALSE(m.bios().apm_connected());
    EXPECT_TRUE(m.bios().apm_enabled());
}

TEST(BiosApm, disengaged_interface_refuses_enable_and_disable) {
    Machine m{MachineConfig{}};
    call(m, 0x15, 0x5301, 0x0000);
    // AX=530Fh with CX 0 disengages power management for device 0x0001. The disable that follows
    // then gets 0x0B although the interface is connected.
    EXPECT_FALSE(carry(call(m, 0x15, 0x530F, 0x0001, 0)));
    const Registers r = call(m, 0x15, 0x5308, 0x0001, 0);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(high_byte(r.ax), 0x0B);
    EXPECT_TRUE(m.bios().apm_enabled());
}

TEST(BiosApm, without_apm_every_system_function_but_extended_memory_is_unsupported) {
    MachineConfig config;
    config.apm = false;
    Machine m{config};
    for (std::uint16_t ax : {0x5300, 0x5301, 0x5308, 0xC000, 0x8600}) {
        const Registers r = call(m, 0x15, ax);
        // The carry flag is the real evidence for 0x8600, whose AH holds 0x86 before the call
        // already.
        EXPECT_TRUE(carry(r)) << std::hex << ax;
        EXPECT_EQ(high_byte(r.ax), 0x86) << std::hex << ax;
    }
    EXPECT_FALSE(m.bios().apm_connected());
    EXPECT_FALSE(carry(call(m, 0x15, 0x8800)));
}

TEST(BiosTime, tick_count_starts_from_the_time_of_day_at_power_on) {
    MachineConfig config;
    config.rtc_start = "2026-12-16 08:00:00";
    Machine m{config};
    const Registers r = call(m, 0x1A, 0x0000);
    // The count is 32 bits, with the high word in CX. At 08:00 it is about 28800 s * 18.2065 =
    // 524347, so CX is 8 and DX about 0x3B.
    const std::uint32_t ticks = std::uint32_t{r.cx} << 16 | r.dx;
    EXPECT_NEAR(ticks, 8 * 3600 * 18.2065, 2);
    EXPECT_EQ(m.bus().peek16(0x46C), r.dx);

    call(m, 0x1A, 0x0100, 0, 0x0000);  // set the count to midnight
    const Registers after = call(m, 0x1A, 0x0000);
    EXPECT_EQ(after.cx, 0);
    // Not an exact 0, because a tick may fall between the two calls.
    EXPECT_LT(after.dx, 2);
}

TEST(BiosTime, clock_services_read_the_rtc_in_bcd_and_fail_without_one) {
    MachineConfig config;
    config.rtc_start = "2026-12-16 08:30:15";
    Machine m{config};
    const Registers time = call(m, 0x1A, 0x0200);
    EXPECT_FALSE(carry(time));
    // BCD puts one decimal digit in each four bits: 08:30 reads as 0x0830, and 15 seconds as 0x15,
    // not 0x0F.
    EXPECT_EQ(time.cx, 0x0830);
    EXPECT_EQ(high_byte(time.dx), 0x15);
    const Registers date = call(m, 0x1A, 0x0400);
    EXPECT_FALSE(carry(date));
    EXPECT_EQ(date.cx, 0x2026);
    EXPECT_EQ(date.dx, 0x1216);

    config.rtc = RtcCondition::absent;
    Machine bare{config};
    EXPECT_TRUE(carry(call(bare, 0x1A, 0x0200)));
    EXPECT_TRUE(carry(call(bare, 0x1A, 0x0400)));
}

// Whatever a program passes, the firmware answers or the machine stops; the host
// process never reads or writes outside the machine.
TEST(BiosServices, arbitrary_registers_never_escape_the_machine) {
    for (VideoAdapter adapter : {VideoAdapter::colour, VideoAdapter::monochrome}) {
        MachineConfig config;
        config.video = adapter;
        // A year of machine time, so that the time random calls use up does not end the run
        // through the limit.
        config.time_limit_s = 365 * 24 * 3600;
        Machine m{config};
        std::uint32_t seed = 12345;
        const auto next = [&seed] {
            // A fixed seed makes a failing sequence repeat exactly. The unsigned product wraps at
            // 32 bits by definition, and the shift drops the lowest bits, which vary least in such
            // a generator.
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::uint16_t>(seed >> 8);
        };
        for (int i = 0; i < 20000; ++i) {
            Registers r;
            r.ax = next();
            r.bx = next();
            r.cx = next();
            r.dx = next();
            r.bp = next();
            r.es = next();
            // INT 19h is left out because it restarts the machine and would end the loop.
            const std::uint8_t vectors[] = {0x10, 0x11, 0x12, 0x13, 0x15, 0x16, 0x1A};
            const std::uint8_t vector = vectors[next() % std::size(vectors)];
            // The mask drops bit 0x10, so functions 0x00 and 0x10 are both skipped.
            if (vector == 0x16 && (high_byte(r.ax) & 0xEF) == 0) continue;  // key waits
            m.interrupt(vector, r);
        }
        // Reading the screen must also hold up with whatever mode and memory the random video
        // calls left behind.
        m.vga().screen_lines();
    }
}

}  // namespace
}  // namespace kerfly::sim
