// What has to hold before the flash part is touched: a clock that ticks (the flash
// waits time out by it), no memory manager between the program and physical memory,
// power management off, and the board's own word that the image suits it.
#pragma once

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// True once the clock's update flag reads clear; false when it stays set past a bound
// far longer than one update. A clock that stands still with the flag clear passes.
// Leaves port 0x70 at register A with NMI off.
bool check_rtc_present(Hardware& hw);

// Installation checks. Each first asks DOS for the vector it would use: a 0:0 vector
// means absent, and the interrupt is not raised.
bool ems_present(Hardware& hw);
bool vcpi_present(Hardware& hw);
bool dpmi_present(Hardware& hw);
bool xms_present(Hardware& hw);

// Connects to the APM BIOS and disables power management for all devices. Another
// program's connection counts as ours. Failures are ignored.
void disable_apm(Hardware& hw);

// Opens the image file (unless /RO or an update from the part itself), refuses memory
// managers (-27; -44 for XMS unless /X; skipped on DOS 2), disables APM and enters flat
// mode.
void check_environment(Program& p);

// The board's check whether this image may be used: -39 with the board's text, cut to
// 75 characters, when it refuses; otherwise the module's options are merged again.
void check_platform_system(Program& p);

}  // namespace kerfly
