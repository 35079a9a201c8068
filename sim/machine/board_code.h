// The platform module's procedures run as real x86 code (libx86emu) on the machine
// itself: every fetch and data cycle goes over the bus, every port cycle to the port
// table, every INT to the firmware services, all on the virtual clock. A procedure
// starts from the processor state the program holds (hidden bases and limits too, so
// flat mode reaches 4 GB) and leaves its segment registers and interrupt flag there.
// Whatever a real 386 would not survive, a procedure that never returns, or one that runs
// outside the code it was called in, ends the run as a machine fault naming the procedure
// and the place.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "ground/hardware.h"
#include "sim/machine/bus.h"
#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/machine/processor.h"

struct x86emu_s;

namespace kerfly::sim {

class BoardCode {
  public:
    // The work of one instruction besides its bus cycles (fetches included, 15 ns a byte
    // from RAM): two clocks of a 66 MHz 486DX2, the mean of the moves, adds, compares and
    // jumps that board code is made of.
    static constexpr std::uint64_t INSTRUCTION_NS = 30;
    // The program's SP at a call: its own frames sit above, at the top of the data segment
    // that is also its stack segment.
    static constexpr std::uint16_t CALLER_SP = 0xFF00;
    // Where the program's call instruction returns to, in its code segment.
    static constexpr std::uint16_t RETURN_OFFSET = 0x0100;

    // `machine` carries the port cycles, software interrupts and HLT as the program's
    // own do.
    BoardCode(VirtualClock& clock, Bus& bus, Processor& processor, Hardware& machine,
              MachineEvents& events, std::uint64_t instruction_budget);
    ~BoardCode();
    BoardCode(const BoardCode&) = delete;
    BoardCode& operator=(const BoardCode&) = delete;

    // Pushes the words last first and a far return address, runs from segment:offset
    // until the code returns there, and gives AX. Throws MachineStop for a fault (code
    // run outside the first code_size bytes of the segment is one), and passes on any
    // stop a device raised in between.
    std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset,
                           std::span<const std::uint16_t> words, std::string_view procedure,
                           std::uint32_t code_size);

  private:
    // An instruction as fetched: where it starts and its first bytes.
    struct Fetched {
        std::uint16_t cs = 0;
        std::uint16_t ip = 0;
        std::array<std::uint8_t, 16> bytes{};
        std::uint8_t length = 0;

        // From the opcode on, past any prefixes.
        std::span<const std::uint8_t> from_opcode() const;
        std::uint8_t opcode() const;
        // The bytes in hexadecimal, blank-separated.
        std::string text() const;
    };

    static unsigned on_memory_or_port(x86emu_s* emu, std::uint32_t address, std::uint32_t* value,
                                      unsigned type);
    static int on_interrupt(x86emu_s* emu, std::uint8_t number, unsigned type);
    static int before_instruction(x86emu_s* emu);

    std::uint32_t read(std::uint32_t address, unsigned bytes);
    void write(std::uint32_t address, std::uint32_t value, unsigned bytes);
    std::uint32_t in(std::uint16_t port, unsigned bytes);
    void out(std::uint16_t port, std::uint32_t value, unsigned bytes);
    void software_interrupt(std::uint8_t number);
    std::string exception_text(std::uint8_t number, unsigned type) const;
    // Checks the instruction just finished and charges the next; true stops the run.
    bool step();
    void check_code_segment() const;
    void check_code_area() const;
    void check_fetch(std::uint32_t address, unsigned bytes) const;
    void check_fetched() const;
    // How control came from the previous instruction to the current one.
    std::string how_control_moved() const;
    std::string code_area_text() const;
    void check_return() const;
    void wait_for_interrupt();
    void write_back();
    void sync_flat();

    [[noreturn]] void fault(std::uint16_t cs, std::uint16_t ip, const std::string& what) const;
    // Ends the run after the current instruction with this exception.
    void stop(std::exception_ptr error);

    VirtualClock& clock_;
    Bus& bus_;
    Processor& processor_;
    Hardware& machine_;
    MachineEvents& events_;
    std::uint64_t budget_;
    x86emu_s* emu_;

    // The call under way.
    std::string procedure_;
    std::uint16_t segment_ = 0;
    std::uint16_t offset_ = 0;
    std::uint32_t code_size_ = 0;
    FarPointer return_to_;
    std::uint16_t stack_segment_ = 0;
    std::uint16_t return_sp_ = 0;  // the slot of the return address
    std::uint64_t instructions_ = 0;
    Fetched current_;
    Fetched previous_;
    bool returned_ = false;
    std::exception_ptr stopped_;
};

}  // namespace kerfly::sim
