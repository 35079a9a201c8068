// The /DEV listing of the flash parts the utility supports.
#pragma once

namespace kerfly {

struct Program;

// Writes the supported-device table to standard output. The table arrives with the
// flash engine; until then there is nothing to list and nothing is written.
void list_devices(Program& p);

}  // namespace kerfly
