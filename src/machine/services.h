// Small machine services: delays, clock time-outs, CMOS, restart, and single DOS and
// BIOS requests.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// High byte the unit (1 = us, 2 = ms, 4 = s), low byte the count.
using DelayCode = std::uint16_t;
constexpr DelayCode DELAY_6_US = 0x0106;
constexpr DelayCode DELAY_12_US = 0x010C;
constexpr DelayCode DELAY_100_US = 0x0164;
constexpr DelayCode DELAY_1_MS = 0x0201;
constexpr DelayCode DELAY_10_MS = 0x020A;
constexpr DelayCode DELAY_1_S = 0x0401;

// Busy-waits by reading port 0x80; codes outside the table give no delay.
void delay(Hardware& hw, DelayCode code);
// Number of eight-read passes a code stands for, 0 for an unknown code.
std::uint32_t delay_passes(DelayCode code);
// The time one port cycle takes as the delay table counts it: a pass of eight is 3 us.
constexpr std::uint32_t PORT_CYCLE_NS = 375;
// How long delay(code) lasts, at that rate.
std::uint64_t delay_ns(DelayCode code);

// The seconds units digit a time-out starts from, once the clock is out of its update.
// A clock stuck in its update gives TIMEOUT_CLOCK_STUCK, which has always expired.
std::uint8_t timeout_start(Hardware& hw);
// True once 3 to 4 seconds have passed, seen only at an update; a clock stuck in its
// update counts as expired.
bool timeout_expired(Hardware& hw, std::uint8_t start);
constexpr std::uint8_t TIMEOUT_CLOCK_STUCK = 0xFF;

// What timeout_expired saw, telling apart an update that left the time-out running:
// the sign that the clock still ticks.
enum class ClockLook : std::uint8_t { no_update, ticked, expired };
ClockLook look_at_clock(Hardware& hw, std::uint8_t start);

// The index goes out as given, so its bit 7 also sets the NMI gate.
std::uint8_t read_cmos(Hardware& hw, std::uint8_t index);
void write_cmos(Hardware& hw, std::uint8_t index, std::uint8_t value);
// Change only the NMI gate, keeping the index the port holds.
void nmi_off(Hardware& hw);
void nmi_on(Hardware& hw);

// Puts back the interrupt masks saved in p.run before the run masked them.
void restore_pic_masks(Program& p);

// Pulses the reset line through the keyboard controller and halts. Returns only if the
// processor ever resumes.
void reset_machine(Hardware& hw);

void set_critical_error_handler(Program& p, bool on);
// 1 when the BIOS keyboard buffer was full.
int push_key(Hardware& hw, std::uint8_t character, std::uint8_t scan_code);
void set_text_mode(Hardware& hw);
bool is_dos_major_2(Hardware& hw);
FarPointer get_vector(Hardware& hw, std::uint8_t number);
FarPointer swap_vector(Hardware& hw, std::uint8_t number, FarPointer handler);
// Ends the program through DOS. Does not return on a working DOS.
void dos_exit(Hardware& hw, std::uint8_t code);

}  // namespace kerfly
