// The DMI string switches of the command line (/DM:, /DPS:, /DUS:, /DO3: and the rest).
#pragma once

#include <string_view>

namespace kerfly {

struct Program;

// Before the command line: mode '0', every slot empty, no OEM string.
void reset_dmi_state(Program& p);

// An argument starting with /D or -D that is neither /DEBUG nor /DEV. False when it is
// not a DMI switch or its value does not fit; an OEM number of 30 or more, or no DOS
// memory for an OEM string, ends the run.
bool parse_dmi_switch(Program& p, std::string_view argument);

}  // namespace kerfly
