// The program's main routine: the phases in their fixed order, and the last phases
// that clear CMOS and restart the machine or return to DOS.
#pragma once

namespace kerfly {

struct Program;

// Runs the phases built so far on the command line the machine hands over. Never
// returns: every run ends in finish_run, fatal_error or the usage text.
[[noreturn]] void run_flash_update(Program& p);

// /CZ: CMOS registers 0x0E to 0x7F become zero.
void clear_all_cmos(Program& p);
// /C (also set by /CZ): the CMOS checksum word becomes 0xDEAD so the BIOS rebuilds it.
void clear_cmos_checksum(Program& p);

}  // namespace kerfly
