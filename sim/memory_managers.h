// Expanded- and extended-memory managers and DPMI hosts, answering on interrupt 0x67
// (EMS, VCPI) and through DOS's multiplex interrupt 0x2F (XMS, DPMI) when loaded.
#pragma once

#include "machine/hardware.h"

namespace kerfly::sim {

class Machine;

class MemoryManagers {
public:
    explicit MemoryManagers(Machine& machine);

    // Installs interrupt 0x67 when EMS or VCPI is loaded.
    void install();

    void ems_service(Registers& r);
    // Answers the multiplex requests it owns; false when the request is not its own.
    bool multiplex(Registers& r);
};

}  // namespace kerfly::sim
