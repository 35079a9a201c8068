// MS-DOS as a loaded program sees it: interrupt 0x21 (version, vectors, files, memory
// blocks, exit), the multiplex interrupt 0x2F, the critical-error vector, the memory
// arena of conventional memory, and files kept in a host folder that is drive C:.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "machine/hardware.h"

namespace kerfly::sim {

class Machine;
class MemoryManagers;

class Dos {
public:
    Dos(Machine& machine, MemoryManagers& managers);
    ~Dos();

    // Memory arena with the program loaded, PSP, vectors 0x20-0x2F.
    void install();

    void dos_service(Registers& r);
    void multiplex_service(Registers& r);

    // Host path of a DOS file name, or empty when the name cannot be on drive C:.
    std::filesystem::path host_path(const std::string& dos_name, bool must_exist) const;
    // Paragraphs in the largest free block.
    std::uint16_t largest_free_block() const;
};

}  // namespace kerfly::sim
