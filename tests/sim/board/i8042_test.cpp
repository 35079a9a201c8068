/*
 * Drives the keyboard controller through ports 0x60, 0x64 and 0x92 as a program would, and checks
 * the A20 gate, the reset pulses, the buffer flags and the delivery of keys. Each test gets its
 * own machine from the fixture, whose helpers wait for the input buffer to empty before a write
 * and for the output buffer to fill before a read. Port reads take machine time, so polling lets
 * the controller get on; where a test needs a set delay it advances the clock itself. Resets come
 * out as exceptions, which the fixture turns into text.
 */
#include "sim/board/i8042.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

constexpr std::uint8_t OBF = 0x01, IBF = 0x02, SYSTEM_FLAG = 0x04, LAST_WAS_COMMAND = 0x08,
                       NOT_INHIBITED = 0x10;

class Kbc : public testing::Test {
  protected:
    void wait_input_empty() {
        while (m.in8(0x64) & IBF) {
        }
    }
    void command(std::uint8_t value) {
        wait_input_empty();
        m.out8(0x64, value);
    }
    void data(std::uint8_t value) {
        wait_input_empty();
        m.out8(0x60, value);
    }
    std::uint8_t reply() {
        // There is no limit here, so this may be called only when a byte is on its way.
        while (!(m.in8(0x64) & OBF)) {
        }
        return m.in8(0x60);
    }
    // How the machine ended, or "running".
    std::string ending(const std::function<void()>& body) {
        try {
            body();
        } catch (const MachineStop& stop) {
            return std::string(how_name(stop.how)) + ": " + stop.message;
        }
        return "running";
    }

    Machine m{MachineConfig{}};
};

TEST_F(Kbc, output_port_a20_bit_opens_and_closes_the_gate) {
    EXPECT_FALSE(m.a20_enabled()) << "closed at program start";
    EXPECT_EQ(m.kbc().output_port(), 0xDD);
    command(0xD1);
    // Bit 1 of the output port is the A20 gate: 0xDF sets it and 0xDD clears it. Bit 0 stays 1 in
    // both, since clearing it resets the machine.
    data(0xDF);
    EXPECT_TRUE(m.a20_enabled());
    command(0xD0);
    EXPECT_EQ(reply(), 0xDF);
    command(0xD1);
    data(0xDD);
    EXPECT_FALSE(m.a20_enabled());
}

TEST_F(Kbc, port_92_opens_a20_independently_of_the_controller) {
    m.out8(0x92, 0x02);
    EXPECT_TRUE(m.a20_enabled());
    EXPECT_EQ(m.in8(0x92), 0x02);
    command(0xD1);
    data(0xDD);
    EXPECT_TRUE(m.a20_enabled()) << "the two gates are ORed";
    m.out8(0x92, 0x00);
    // A20 closes only now, when both gates are off.
    EXPECT_FALSE(m.a20_enabled());
}

TEST_F(Kbc, reset_pulses_end_the_machine) {
    EXPECT_EQ(ending([&] { command(0xFE); }), "reset: reset pulse from keyboard controller");
    // Each way to reset gets a machine of its own, as the previous one has ended. The helpers work
    // on the fixture's machine, so this one is driven directly, and advancing the clock replaces
    // the wait.
    Machine second{MachineConfig{}};
    EXPECT_EQ(ending([&] {
                  second.out8(0x64, 0xD1);
                  second.clock().advance(NS_PER_MS);
                  second.out8(0x60, 0xDE);
              }),
              "reset: reset pulse from keyboard controller");
    Machine third{MachineConfig{}};
    EXPECT_EQ(ending([&] { third.out8(0x92, 0x01); }), "reset: reset pulse from port 0x92");
}

TEST_F(Kbc, pulse_commands_without_bit_0_clear_leave_the_machine_running) {
    // The low four bits name the lines to pulse, and a 0 selects a line. Bit 0 is the reset line:
    // it is 0 in 0xFE but 1 in all three values here.
    EXPECT_EQ(ending([&] {
                  command(0xFF);
                  command(0xFD);
                  command(0xF1);
              }),
              "running");
    EXPECT_EQ(m.in8(0x92) & 0x01, 0);
}

TEST_F(Kbc, input_buffer_stays_full_while_the_controller_takes_the_byte) {
    EXPECT_EQ(m.in8(0x64), SYSTEM_FLAG | NOT_INHIBITED);
    m.out8(0x64, 0xAA);
    EXPECT_EQ(m.in8(0x64) & (IBF | OBF), IBF) << "right after the write";
    EXPECT_TRUE(m.in8(0x64) & LAST_WAS_COMMAND);
    m.clock().advance(100 * NS_PER_US);
    EXPECT_EQ(m.in8(0x64) & (IBF | OBF), OBF);
    // 0x55 is the controller's answer to the self-test command 0xAA.
    EXPECT_EQ(m.in8(0x60), 0x55);
    EXPECT_EQ(m.in8(0x64) & OBF, 0);
    EXPECT_EQ(m.in8(0x60), 0x55) << "the byte stays readable";
}

TEST_F(Kbc, command_byte_reads_and_writes_and_data_writes_clear_the_command_flag) {
    command(0x20);
    EXPECT_EQ(reply(), 0x45);
    command(0x60);
    data(0x65);
    EXPECT_FALSE(m.in8(0x64) & LAST_WAS_COMMAND);
    EXPECT_EQ(m.kbc().command_byte(), 0x65);
    command(0x20);
    EXPECT_EQ(reply(), 0x65);
}

TEST_F(Kbc, reading_port_60_presses_a_queued_key_make_then_break) {
    m.typist().queue_key(*key_by_name("Y"));
    std::vector<std::uint8_t> seen;
    std::vector<std::uint64_t> at;
    const std::uint64_t start = m.now();
    while (seen.size() < 3 && m.now() < start + NS_PER_S) {
        const std::uint8_t v = m.in8(0x60);
        // Only changes are kept, as the port repeats its last byte. 0xAA was there before the key;
        // 0x15 is the make code of Y, and 0x95 is the same with bit 7 set, its break.
        if (seen.empty() || v != seen.back()) {
            seen.push_back(v);
            at.push_back(m.now());
        }
    }
    ASSERT_EQ(seen, (std::vector<std::uint8_t>{0xAA, 0x15, 0x95}));
    EXPECT_GE(at[1] - start, 50 * NS_PER_MS);
    EXPECT_GE(at[2] - at[1], 100 * NS_PER_MS - NS_PER_US) << "held for about 100 ms";
    ASSERT_EQ(m.typist().keys_pressed().size(), 1u);
    EXPECT_EQ(m.typist().keys_pressed()[0].name, "Y");
}

TEST_F(Kbc, each_byte_waits_for_the_previous_one_to_be_read) {
    m.typist().queue_key(*key_by_name("Esc"));
    (void)m.in8(0x60);  // presses Esc
    // Long enough for the key to be pressed and released, yet the unread make code holds back the
    // break.
    m.clock().advance(500 * NS_PER_MS);
    EXPECT_TRUE(m.in8(0x64) & OBF);
    EXPECT_EQ(m.in8(0x60), 0x01);
    EXPECT_FALSE(m.in8(0x64) & OBF) << "the break still needs its transfer time";
    m.clock().advance(2 * NS_PER_MS);
    EXPECT_EQ(m.in8(0x60), 0x81);
    EXPECT_EQ(m.typist().keys_pressed().size(), 1u);
}

TEST_F(Kbc, nothing_arrives_while_the_keyboard_is_disabled) {
    m.typist().queue_key(*key_by_name("N"));
    command(0xAD);
    m.clock().advance(NS_PER_MS);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.in8(0x60), 0xAA);
    EXPECT_TRUE(m.typist().keys_pressed().empty()) << "nobody presses keys the program cannot get";
    command(0xAE);
    (void)m.in8(0x60);
    m.clock().advance(60 * NS_PER_MS);
    EXPECT_EQ(m.in8(0x60), 0x31);
    // Disabled while N is still held, so that the release happens with the line closed.
    command(0xAD);
    m.clock().advance(500 * NS_PER_MS);
    EXPECT_FALSE(m.in8(0x64) & OBF) << "the break waits in the keyboard";
    command(0xAE);
    m.clock().advance(2 * NS_PER_MS);
    EXPECT_EQ(m.in8(0x60), 0xB1);
}

TEST_F(Kbc, keyboard_acknowledges_commands_and_answers_echo_and_reset) {
    // A data byte that no controller command is waiting for goes on to the keyboard. Echo returns
    // 0xEE itself; 0xED and its parameter are acknowledged with 0xFA one by one; reset sends 0xFA
    // and then 0xAA for a passed self-test.
    data(0xEE);
    EXPECT_EQ(reply(), 0xEE);
    data(0xED);
    EXPECT_EQ(reply(), 0xFA);
    data(0x02);
    EXPECT_EQ(reply(), 0xFA);
    data(0xFF);
    EXPECT_EQ(reply(), 0xFA);
    EXPECT_EQ(reply(), 0xAA);
}

}  // namespace
}  // namespace kerfly::sim
