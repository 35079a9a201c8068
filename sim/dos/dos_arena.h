// The memory arena: a chain of 16-byte headers in conventional memory, walked and
// changed in RAM as the kernel does, so a program that overwrites one breaks the chain.
#pragma once

#include <cstdint>
#include <string>

#include "sim/dos/program_layout.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

class DosArena {
  public:
    // What an allocation or a resize came to: an error (0 for none), the block's segment,
    // and the largest block there was.
    struct Outcome {
        std::uint16_t error = 0;
        std::uint16_t segment = 0;
        std::uint16_t largest = 0;
    };

    DosArena(Firmware& firmware, const ProgramLayout& layout)
        : firmware_(firmware), layout_(layout) {}

    // The program's block as the loader left it, with its name from DOS 4 on (empty:
    // none), and everything above it free up to the end of conventional memory.
    void install(const std::string& owner_name);
    Outcome allocate(std::uint16_t paragraphs);
    // 0 or a DOS error.
    std::uint16_t free(std::uint16_t segment);
    Outcome resize(std::uint16_t segment, std::uint16_t paragraphs);
    // Every block the program owns goes back to the arena.
    void free_process_memory();
    // Paragraphs in the largest free block, counting free neighbours an allocation would join.
    std::uint16_t largest_free_block() const;

  private:
    bool signature_ok(std::uint16_t mcb) const;
    // Merges the free blocks that follow mcb into it; false when the chain is broken.
    bool merge_following(std::uint16_t mcb);
    // Carves size paragraphs out of the block at mcb for the current process.
    void split(std::uint16_t mcb, std::uint16_t size);

    Firmware& firmware_;
    const ProgramLayout& layout_;
};

}  // namespace kerfly::sim
