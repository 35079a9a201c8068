// Everything program-wide, one record per subsystem, plus the machine. Every phase
// takes a Program&; nothing lives in globals, so many programs can run in one process.
#pragma once

#include "ground/console_state.h"
#include "ground/flash_state.h"
#include "ground/hardware.h"
#include "ground/image_state.h"
#include "ground/machine_access.h"
#include "ground/platform_state.h"
#include "ground/run_control.h"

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
