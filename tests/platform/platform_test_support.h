// Runs on a machine whose drive C: holds a module made by the module builder.
#pragma once

#include <string>
#include <vector>

#include "sim/machine/runner.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly::testing {

inline sim::MachineConfig disk_config(const TemporaryFolder& disk,
                                      std::vector<std::string> arguments = {}) {
    sim::MachineConfig c;
    // Only what the test puts in the folder: no built-in board module, no part.
    c.drive_files.clear();
    c.flash.clear();
    c.disk_dir = disk.path();
    c.arguments = std::move(arguments);
    return c;
}

inline void write_module(const TemporaryFolder& disk, const tools::ModuleBuilder& module) {
    const std::vector<std::uint8_t> bytes = module.build();
    write_file_bytes(disk / "PLATFORM.BIN", std::string(bytes.begin(), bytes.end()));
}

// The port 0x80 codes in order, a run of the same code counted once: a checkpoint
// writes its code twice unless /P.
inline std::vector<int> posted_codes(const sim::Machine& m) {
    std::vector<int> out;
    for (const auto& write : m.checkpoints()) {
        if (out.empty() || out.back() != write.code) out.push_back(write.code);
    }
    return out;
}

}  // namespace kerfly::testing
