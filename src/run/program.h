// Everything program-wide, one record per subsystem, plus the machine. Every phase
// takes a Program&; nothing lives in globals, so many programs can run in one process.
#pragma once

#include "console/console_state.h"
#include "flash/flash_state.h"
#include "image/image_state.h"
#include "machine/hardware.h"
#include "machine/machine_access.h"
#include "platform/platform_state.h"
#include "run/run_control.h"

namespace kerfly {

struct Program {
    explicit Program(Hardware& hardware) : hw(hardware) {}
    // Records point into each other (window lines into text buffers): never copied.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Hardware& hw;
    RunControl run;
    ConsoleState console;
    PlatformState platform;
    ImageState image;
    FlashState flash;
    MachineAccess machine;
};

using Phase = void (*)(Program&);

}  // namespace kerfly
