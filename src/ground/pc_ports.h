// The PC's I/O ports as the utility sees them, with the registers and bits it uses
// behind them. The simulator keeps its own copy on purpose: its devices are written
// from data sheets, not from this program.
#pragma once

#include <cstdint>

namespace kerfly {

// Interrupt controllers: the mask registers only.
constexpr std::uint16_t PORT_PIC_MASTER_MASK = 0x21;
constexpr std::uint16_t PORT_PIC_SLAVE_MASK = 0xA1;
constexpr std::uint8_t IRQ1_KEYBOARD = 0x02;

// Timer channel 2 drives the speaker.
constexpr std::uint16_t PORT_TIMER_2 = 0x42;
constexpr std::uint16_t PORT_TIMER_CONTROL = 0x43;
// Counter 2, low byte then high byte, mode 3 (square wave), binary.
constexpr std::uint8_t TIMER_2_SQUARE_WAVE = 0xB6;

// Keyboard controller.
constexpr std::uint16_t PORT_KBC_DATA = 0x60;
// Reads give the status, writes take a command: one port, two roles.
constexpr std::uint16_t PORT_KBC_CONTROL = 0x64;
constexpr std::uint8_t KBC_INPUT_BUFFER_FULL = 0x02;
constexpr std::uint8_t KBC_WRITE_OUTPUT_PORT = 0xD1;
constexpr std::uint8_t KBC_OUTPUT_PORT_A20_ON = 0xDF;
constexpr std::uint8_t KBC_PULSE_RESET = 0xFE;
constexpr std::uint8_t KBC_PULSE_NOTHING = 0xFF;

constexpr std::uint16_t PORT_SYSTEM_CONTROL_B = 0x61;
constexpr std::uint8_t SPEAKER_GATE_AND_DATA = 0x03;
// Bit 7: the XT keyboard acknowledge; AT boards accept and ignore it.
constexpr std::uint8_t PORT_B_KEYBOARD_ACKNOWLEDGE = 0x80;

constexpr std::uint16_t PORT_SYSTEM_CONTROL_A = 0x92;
constexpr std::uint8_t SYSTEM_CONTROL_A20 = 0x02;

// Real-time clock and CMOS memory. Bit 7 of the index is the NMI gate: every index
// write opens or closes it too.
constexpr std::uint16_t PORT_CMOS_INDEX = 0x70;
constexpr std::uint16_t PORT_CMOS_DATA = 0x71;
constexpr std::uint8_t NMI_DISABLE = 0x80;
constexpr std::uint8_t CMOS_SECONDS = 0x00;
constexpr std::uint8_t CMOS_MINUTES = 0x02;
constexpr std::uint8_t CMOS_HOURS = 0x04;
constexpr std::uint8_t CMOS_STATUS_A = 0x0A;
constexpr std::uint8_t UPDATE_IN_PROGRESS = 0x80;  // in status A
constexpr std::uint8_t CMOS_SHUTDOWN_STATUS = 0x0F;
constexpr std::uint8_t CMOS_CHECKSUM_HIGH = 0x2E;
constexpr std::uint8_t CMOS_CHECKSUM_LOW = 0x2F;

// The power-on self-test's diagnostic port: writes show checkpoints on a POST card.
// Whatever a read returns, it costs one ISA bus cycle, so the delay loop reads it to
// wait a known time.
constexpr std::uint16_t PORT_DIAGNOSTIC = 0x80;

// CRT controller index ports; the data port is the next one.
constexpr std::uint16_t CRTC_PORT_COLOUR = 0x3D4;
constexpr std::uint16_t CRTC_PORT_MONOCHROME = 0x3B4;

}  // namespace kerfly
