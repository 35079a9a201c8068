// The program the executable starts on the machine.
#pragma once

#include "ground/program.h"

namespace kerfly::app {

void program_entry(Program& p);

}  // namespace kerfly::app
