// Loading and preparing the platform module: the board's data and code from PLATFORM.BIN.
#pragma once

#include <cstdint>

#include "ground/block_descriptor.h"
#include "ground/run_control.h"

namespace kerfly {

struct Program;

constexpr const char* DEFAULT_PLATFORM_FILE_NAME = "PLATFORM.BIN";

// Reads the file into module_buffer: -7, -8, -9 on the file's failures.
void load_platform_module(Program& p);
// Checks the module and installs it: signatures, version, options, late status screen,
// label, addresses, procedures, image name, /PF, device rows, block table (-10 to -20).
void prepare_platform_module(Program& p);

// The module's device rows into the device table: replaces the row with the first
// module row's IDs, then appends every module row. 0, -14 or -15.
ErrorNumber merge_module_devices(Program& p);
// SAVE and RESTORE entries must alternate, SAVE first, each alone in its entry (-16, -17).
void check_block_table(Program& p);

}  // namespace kerfly
