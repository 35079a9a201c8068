// Runs on a machine whose drive C: holds a module made by the module builder.
#pragma once

#include <string>
#include <vector>

#include "ground/hardware.h"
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

// A board whose AMD 29F002T holds `running` (so the BIOS below 1 MB is its top) and
// whose drive C: holds the module and `image_name` = `image`, named last on the command
// line. The part takes writes without the board opening them: the builder's module
// opens nothing.
inline sim::MachineConfig board_with_image(const TemporaryFolder& disk,
                                           const tools::ModuleBuilder& module,
                                           const std::vector<std::uint8_t>& running,
                                           const std::string& image_name,
                                           const std::vector<std::uint8_t>& image,
                                           std::vector<std::string> arguments) {
    write_module(disk, module);
    write_file_bytes(disk / image_name, std::string(image.begin(), image.end()));
    write_file_bytes(disk / "part.bin", std::string(running.begin(), running.end()));
    arguments.push_back(image_name);
    sim::MachineConfig c = disk_config(disk, std::move(arguments));
    sim::FlashConfig part = sim::reference_flash_part();
    part.contents_file = disk / "part.bin";
    part.write_enable = sim::BoardLine::on;
    c.flash.push_back(part);
    return c;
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

// A board reader that writes one byte of the block, then returns result: push bp /
// mov bp, sp / push es / push di / les di, [bp+10] / mov byte [es:di], 0 / pop di /
// pop es / mov ax, result / pop bp / retf.
inline std::vector<std::uint8_t> writes_one_byte_then_returns(std::uint16_t result) {
    return {0x55,
            0x89,
            0xE5,
            0x06,
            0x57,
            0xC4,
            0x7E,
            0x0A,
            0x26,
            0xC6,
            0x05,
            0x00,
            0x5F,
            0x07,
            0xB8,
            low_byte(result),
            high_byte(result),
            0x5D,
            0xCB};
}

}  // namespace kerfly::testing
