// The program the executable starts on the machine.
#pragma once

#include "run/program.h"

namespace kerfly::app {

void program_entry(Program& p);

}  // namespace kerfly::app
