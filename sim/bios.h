// System BIOS as a loaded DOS program finds it: the interrupt vector table, the BIOS
// data area, and the keyboard (0x16) and system (0x15, APM) services.
#pragma once

#include <cstdint>

#include "machine/hardware.h"

namespace kerfly::sim {

class Machine;

class Bios {
public:
    explicit Bios(Machine& machine);

    // Vector table with 0:0 everywhere no service is loaded, data area, services.
    void install();

    void keyboard_service(Registers& r);
    void system_service(Registers& r);

    bool apm_connected() const;
    bool apm_enabled() const;
};

}  // namespace kerfly::sim
