// A fresh simulated PC and a program on it, for tests that call the utility's
// operations directly.
#pragma once

#include <functional>

#include "ground/program.h"
#include "sim/machine/machine.h"
#include "sim/machine/runner.h"

namespace kerfly::testing {

struct TestMachine {
    explicit TestMachine(sim::MachineConfig config = {}, const sim::HostAccess* host = nullptr)
        : machine(std::move(config), host), program(machine) {}

    // Runs body as the program and reports how the machine ended.
    sim::RunEnd run(const std::function<void(Program&)>& body) {
        return sim::run_program(machine, program, body);
    }

    // Where the program's data segment starts, for scratch buffers.
    LinearAddress data(std::uint16_t offset) const {
        return machine.layout().data_segment * 16u + offset;
    }

    sim::Machine machine;
    Program program;
};

}  // namespace kerfly::testing
