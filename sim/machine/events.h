// What a machine tells an observer (the trace writer, a test) as it runs. Every
// callback carries the virtual time; the default does nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kerfly::sim {

struct KeyStroke;

struct Tone {
    std::uint32_t hz = 0;
    std::uint64_t start_ns = 0;
    std::uint64_t length_ns = 0;
};

// A command a flash part took: "program", "erase", "chip-erase", "page-write",
// "id-entry" or "id-exit", at an offset into the part; or "unexpected", a write cycle
// that fit no command sequence.
struct FlashCommand {
    std::string_view part;
    std::string_view command;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
    // "unexpected" only: the data written and what the part waited for ("AA at 5555").
    std::uint8_t value = 0;
    std::string_view expected = {};
};

// A board procedure that returned: its name, where it was called, its argument words
// (the first is the one pushed last), its result and the instructions it ran.
struct BoardCall {
    std::string_view procedure;
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    std::span<const std::uint16_t> words;
    std::uint16_t result = 0;
    std::uint64_t instructions = 0;
};

class MachineEvents {
  public:
    virtual ~MachineEvents() = default;
    virtual void port80(std::uint64_t /*t*/, std::uint8_t /*code*/) {}
    virtual void tone(const Tone& /*tone*/) {}
    virtual void cmos_write(std::uint64_t /*t*/, std::uint8_t /*index*/, std::uint8_t /*value*/) {}
    // Called just before the key reaches the machine, while the screen still shows
    // what the person saw when pressing it.
    virtual void key(std::uint64_t /*t*/, const KeyStroke& /*key*/) {}
    // One DOS service request, described in a few words ("open C:\BIOS.ROM mode 0").
    virtual void dos_call(std::uint64_t /*t*/, const std::string& /*what*/) {}
    // Every 65536 port cycles: a chance to look at the machine while it runs (the host
    // redraws its live screen from here).
    virtual void heartbeat(std::uint64_t /*t*/) {}
    virtual void flash_command(std::uint64_t /*t*/, const FlashCommand& /*command*/) {}
    // t: when the procedure was called.
    virtual void board_call(std::uint64_t /*t*/, const BoardCall& /*call*/) {}
};

}  // namespace kerfly::sim
