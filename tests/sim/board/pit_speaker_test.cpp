/*
 * Drives counter 2 of the timer and port B through the machine's ports, moves virtual time
 * forward, and compares the recorded tones, OUT2 and counts with arithmetic done from the timer
 * clock. The fixture owns one machine and one event recorder, so a tone can be checked both in the
 * speaker's own list and as it was reported. A test usually loads the counter, opens the gate and
 * data enable, waits, and closes them, since a tone is recorded when it ends. Port accesses may
 * use virtual time themselves, so the tests allow small tolerances or read the chip directly.
 */
#include "sim/board/pit_speaker.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

// One timer clock lasts about 838.1 ns, so 1024 clocks take about 858 us.
constexpr double PIT_CLOCK_NS = 1e9 / 1193182.0;

struct ToneRecorder : MachineEvents {
    std::vector<Tone> tones;
    void tone(const Tone& t) override { tones.push_back(t); }
};

class Speaker : public testing::Test {
  protected:
    // Both members exist by the time this body runs. The destructor body likewise runs before
    // either member is destroyed, so the machine drops its pointer to the recorder while the
    // recorder is still alive.
    Speaker() { m.set_events(&events); }
    ~Speaker() override { m.set_events(nullptr); }

    // The control word has to select low-then-high access, because the count follows as two bytes:
    // 1024 (0x0400) goes out as 0x00, then 0x04. 0xB6 is mode 3, 0xB4 mode 2 and 0xB0 mode 0, all
    // for counter 2 in binary.
    void load_counter_2(std::uint8_t control, std::uint16_t count) {
        m.out8(0x43, control);
        m.out8(0x42, static_cast<std::uint8_t>(count));
        m.out8(0x42, static_cast<std::uint8_t>(count >> 8));
    }
    // Bit 0 is the gate of counter 2 and bit 1 the speaker's data enable. Other bits are written
    // back as read, and a bit named in both arguments ends up clear.
    void port_b(std::uint8_t set, std::uint8_t clear) {
        m.out8(0x61, static_cast<std::uint8_t>((m.in8(0x61) | set) & ~clear));
    }
    void wait_ns(std::uint64_t ns) { m.clock().advance(ns); }
    // OUT2 as port B shows it at a time counted in timer clocks from `start`.
    bool out2_at(std::uint64_t start, double clocks) {
        // The subtraction below is unsigned, so calls must ask for ascending times; a moment
        // already past would wrap into an enormous advance.
        const auto at = start + static_cast<std::uint64_t>(clocks * PIT_CLOCK_NS);
        m.clock().advance(at - m.now());
        return (m.speaker().read(0x61) & 0x20) != 0;
    }

    ToneRecorder events;
    Machine m{MachineConfig{}};
};

TEST_F(Speaker, divisor_1024_sounded_for_650_ms_records_one_1165_hz_tone) {
    load_counter_2(0xB6, 1024);
    port_b(0x03, 0);
    const std::uint64_t on = m.now();
    wait_ns(650 * NS_PER_MS);
    port_b(0, 0x03);
    const std::uint64_t off = m.now();

    ASSERT_EQ(m.speaker().tones().size(), 1u);
    const Tone& t = m.speaker().tones()[0];
    // 1193182 / 1024 = 1165.2, reported as a whole number of hertz.
    EXPECT_EQ(t.hz, 1165u);
    EXPECT_EQ(t.start_ns, on);
    EXPECT_EQ(t.length_ns, off - on);
    EXPECT_NEAR(static_cast<double>(t.length_ns), 650e6, 1e3);
    ASSERT_EQ(events.tones.size(), 1u);
    EXPECT_EQ(events.tones[0].hz, 1165u);
    EXPECT_EQ(events.tones[0].length_ns, t.length_ns);
}

TEST_F(Speaker, sounds_only_with_gate_and_data_enable_and_a_square_wave) {
    load_counter_2(0xB6, 1024);
    port_b(0x01, 0);  // gate alone: OUT2 runs, speaker silent
    wait_ns(10 * NS_PER_MS);
    port_b(0x02, 0x01);  // data enable alone: OUT2 high, no tone
    wait_ns(10 * NS_PER_MS);
    port_b(0, 0x03);
    load_counter_2(0xB4, 1024);  // mode 2 pulses are not a tone
    port_b(0x03, 0);
    wait_ns(10 * NS_PER_MS);
    port_b(0, 0x03);
    EXPECT_TRUE(m.speaker().tones().empty());
}

TEST_F(Speaker, a_new_count_or_the_machine_stopping_ends_the_tone) {
    load_counter_2(0xB6, 20480);
    port_b(0x03, 0);
    wait_ns(100 * NS_PER_MS);
    // The first tone ends here, at 1193182 / 20480 = 58.3 Hz. The second has the longest divisor,
    // 65536, which gives 18.2 Hz, and is still sounding when power goes off.
    load_counter_2(0xB6, 0);  // the control word stops the counter, 0 counts 65536
    wait_ns(200 * NS_PER_MS);
    m.power_off();
    const auto& tones = m.speaker().tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].hz, 58u);
    EXPECT_NEAR(static_cast<double>(tones[0].length_ns), 100e6, 2e3);
    EXPECT_EQ(tones[1].hz, 18u);
    EXPECT_NEAR(static_cast<double>(tones[1].length_ns), 200e6, 2e3);
    EXPECT_EQ(events.tones.size(), 2u);
}

TEST_F(Speaker, count_rewritten_while_sounding_changes_pitch_at_the_period_end) {
    load_counter_2(0xB6, 1000);
    port_b(0x03, 0);
    wait_ns(10 * NS_PER_MS);
    m.out8(0x42, 0xF4);  // 500, no control word: the wave carries on
    m.out8(0x42, 0x01);
    wait_ns(10 * NS_PER_MS);
    port_b(0, 0x03);
    const auto& tones = m.speaker().tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].hz, 1193u);
    EXPECT_EQ(tones[1].hz, 2386u);
    EXPECT_EQ(tones[1].start_ns, tones[0].start_ns + tones[0].length_ns);
    // The old period is finished first, so the change may come up to 1000 clocks (838 us) after
    // the 10 ms wait. The extra 2000 ns leaves room for the port writes.
    EXPECT_LT(tones[1].start_ns - (tones[0].start_ns + 10 * NS_PER_MS), 1000 * PIT_CLOCK_NS + 2000);
}

TEST_F(Speaker, out2_follows_the_mode_3_square_wave_and_stays_high_with_the_gate_off) {
    load_counter_2(0xB6, 1024);
    EXPECT_TRUE(m.speaker().read(0x61) & 0x20);
    port_b(0x01, 0);
    const std::uint64_t start = m.now();
    // A count of 1024 is high for 512 clocks and low for 512. The sample times keep clear of the
    // edges: 530 falls in the low half, 1040 is 16 clocks into the next period, and 5 * 1024 + 600
    // is in the low half of the sixth.
    EXPECT_TRUE(out2_at(start, 10));
    EXPECT_TRUE(out2_at(start, 500));
    EXPECT_FALSE(out2_at(start, 530));
    EXPECT_FALSE(out2_at(start, 1020));
    EXPECT_TRUE(out2_at(start, 1040));
    EXPECT_FALSE(out2_at(start, 5 * 1024 + 600));
    port_b(0, 0x01);
    EXPECT_TRUE(m.in8(0x61) & 0x20);
}

// Delay loops program counter 2 in mode 0 and poll OUT2 for the terminal count.
TEST_F(Speaker, mode_0_out2_rises_when_the_count_runs_out) {
    port_b(0x01, 0);
    load_counter_2(0xB0, 100);
    const std::uint64_t start = m.now();
    EXPECT_FALSE(out2_at(start, 50));
    EXPECT_FALSE(out2_at(start, 99));
    // OUT rises one clock later than the count suggests, because the first clock only loads it:
    // 101 clocks for a count of 100.
    EXPECT_TRUE(out2_at(start, 102));
    port_b(0, 0x01);
    load_counter_2(0xB0, 100);  // gate low: the count waits
    m.clock().advance(1 * NS_PER_MS);
    EXPECT_FALSE(m.in8(0x61) & 0x20);
}

TEST_F(Speaker, latched_and_read_back_counts_hold_while_the_counter_runs) {
    port_b(0x01, 0);
    load_counter_2(0xB4, 1000);  // mode 2, binary
    const std::uint64_t start = m.now();
    // The half clock keeps the latch away from a counting edge. The first of the 300 edges loads
    // the count, leaving 299 decrements and a latched value of 701.
    m.clock().advance(start + static_cast<std::uint64_t>(300.5 * PIT_CLOCK_NS) - m.now());
    m.speaker().write(0x43, 0x80);  // latch counter 2
    m.clock().advance(50 * NS_PER_US);
    const unsigned latched = m.speaker().read(0x42) | m.speaker().read(0x42) << 8;
    EXPECT_EQ(latched, 1000u - 299u);

    m.speaker().write(0x43, 0xC8);  // read-back: count and status of counter 2
    const std::uint8_t status = m.speaker().read(0x42);
    EXPECT_EQ(status & 0x3F, 0x34) << "low/high access, mode 2, binary";
    const unsigned read_back = m.speaker().read(0x42) | m.speaker().read(0x42) << 8;
    EXPECT_LT(read_back, latched);
    EXPECT_GE(read_back, 1u);
}

TEST_F(Speaker, bcd_counts_are_decimal) {
    // Read as binary, 0x1024 would be 4132 and sound at about 289 Hz, so 1165 Hz proves the digits
    // were taken as decimal.
    load_counter_2(0xB7, 0x1024);  // mode 3, BCD 1024
    port_b(0x03, 0);
    port_b(0, 0x03);
    ASSERT_EQ(m.speaker().tones().size(), 1u);
    EXPECT_EQ(m.speaker().tones()[0].hz, 1165u);
}

TEST_F(Speaker, port_b_reads_back_the_low_bits_refresh_toggle_and_no_errors) {
    m.out8(0x61, 0x8C);  // XT-style acknowledge bit 7 with the check enables
    const std::uint8_t value = m.in8(0x61);
    EXPECT_EQ(value & 0x0F, 0x0C);
    EXPECT_EQ(value & 0xC0, 0) << "no parity or channel check error";

    const std::uint64_t refresh_ns = 15085;
    // Moves to the middle of a refresh interval, so that steps of one whole interval sample far
    // from the flips: one step inverts bit 4 and two restore it.
    m.clock().advance(refresh_ns - m.now() % refresh_ns + refresh_ns / 2);
    const bool first = m.speaker().read(0x61) & 0x10;
    m.clock().advance(refresh_ns);
    const bool second = m.speaker().read(0x61) & 0x10;
    m.clock().advance(refresh_ns);
    const bool third = m.speaker().read(0x61) & 0x10;
    EXPECT_NE(first, second);
    EXPECT_EQ(first, third);
}

TEST_F(Speaker, counter_0_runs_the_18_hz_tick_from_power_on) {
    m.clock().advance(NS_PER_MS);
    m.speaker().write(0x43, 0x00);
    const unsigned count = m.speaker().read(0x40) | m.speaker().read(0x40) << 8;
    // Mode 3 counts down by two: about 2 * 1193 clocks gone after 1 ms.
    EXPECT_NEAR(static_cast<double>(65536 - count), 2 * 1193.0, 6.0);
}

}  // namespace
}  // namespace kerfly::sim
