// Loading the platform module: so far only its first step, opening the file.
#pragma once

namespace kerfly {

struct Program;

constexpr const char* DEFAULT_PLATFORM_FILE_NAME = "PLATFORM.BIN";

// Opens the platform file (-7 when it cannot). The reading and checking of the module
// are not built yet, so a file that opens ends the run with -8 and a text saying so
// rather than going on without a module.
void load_platform_module(Program& p);

// The text the run ends with when the platform file opened.
constexpr const char* MODULE_LOADER_MISSING_TEXT =
    "PLATFORM.BIN opened, but this build cannot load platform modules yet";

}  // namespace kerfly
