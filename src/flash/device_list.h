// The /DEV listing of the flash parts the utility supports.
#pragma once

namespace kerfly {

struct Program;

// Writes the device table to standard output, 18 rows a page with a key wait between
// pages.
void list_devices(Program& p);

}  // namespace kerfly
