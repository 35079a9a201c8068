// The one door from the utility to the machine it runs on. Primitives only: every
// algorithm (delays, CMOS, flat mode, A20, copies, key waits) is built on top of these.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kerfly {

using LinearAddress = std::uint32_t;

struct FarPointer {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

constexpr bool is_null(FarPointer p) {
    return p.segment == 0 && p.offset == 0;
}

// Real-mode register file as seen by a software interrupt.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::uint16_t si = 0, di = 0, bp = 0;
    std::uint16_t ds = 0, es = 0;
    std::uint16_t flags = 0;
};

constexpr std::uint16_t FLAG_CARRY = 0x0001;
constexpr std::uint16_t FLAG_ZERO = 0x0040;
constexpr std::uint16_t FLAG_INTERRUPT = 0x0200;

constexpr std::uint8_t low_byte(std::uint16_t v) {
    return static_cast<std::uint8_t>(v);
}
constexpr std::uint8_t high_byte(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}
constexpr std::uint16_t make_word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}
constexpr void set_low(std::uint16_t& reg, std::uint8_t v) {
    reg = make_word(high_byte(reg), v);
}
constexpr void set_high(std::uint16_t& reg, std::uint8_t v) {
    reg = make_word(v, low_byte(reg));
}

enum class SegmentRegister : std::uint8_t { es, cs, ss, ds, fs, gs };

constexpr std::uint32_t CR0_PROTECTION_ENABLE = 0x00000001;

class Hardware {
  public:
    virtual ~Hardware() = default;

    // I/O port cycles.
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    virtual std::uint16_t in16(std::uint16_t port) = 0;
    // count reads of a port whose values nobody needs, exactly as count calls of in8 make
    // them (a delay loop); a machine may carry them out faster.
    virtual void in8_times(std::uint16_t port, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) (void)in8(port);
    }
    virtual void out16(std::uint16_t port, std::uint16_t value) = 0;

    // Bus cycles at a physical address. Multi-byte values are little-endian.
    virtual std::uint8_t read8(LinearAddress address) = 0;
    virtual void write8(LinearAddress address, std::uint8_t value) = 0;
    virtual std::uint16_t read16(LinearAddress address) = 0;
    virtual void write16(LinearAddress address, std::uint16_t value) = 0;

    // Block forms. Each behaves exactly like its byte cycles issued one at a time in
    // increasing address order, so a device on the bus sees the same accesses.
    // copy: for i in [0, count): write8(destination + i, read8(source + i)).
    virtual void copy(LinearAddress destination, LinearAddress source, std::uint32_t count) = 0;
    // compare: reads both areas byte by byte until the first difference; returns its
    // index, or count when the areas are equal.
    virtual std::uint32_t compare(LinearAddress first, LinearAddress second,
                                  std::uint32_t count) = 0;
    // find: reads the area byte by byte until value is met; returns its index, or count.
    virtual std::uint32_t find(LinearAddress area, std::uint32_t count, std::uint8_t value) = 0;
    virtual void read_block(LinearAddress address, std::span<std::uint8_t> bytes) = 0;
    virtual void write_block(LinearAddress address, std::span<const std::uint8_t> bytes) = 0;

    // Software interrupt through the vector table: registers in and out.
    virtual void interrupt(std::uint8_t vector, Registers& registers) = 0;
    // Far call of board code: words pushed last first, 16-bit result in AX. The code
    // lies in the first code_size bytes of its segment (what follows is the program's
    // own data); the name says which procedure it is. Both are for stopping the machine
    // with a message when the board code goes wrong.
    virtual std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset,
                                   std::span<const std::uint16_t> words, std::string_view procedure,
                                   std::uint32_t code_size) = 0;

    // Processor steps of the flat-mode switches.
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;
    // Stops the processor until an interrupt; with interrupts off it never resumes.
    virtual void halt() = 0;
    virtual void load_descriptor_table(LinearAddress base, std::uint16_t limit) = 0;
    virtual std::uint32_t read_cr0() = 0;
    virtual void write_cr0(std::uint32_t value) = 0;
    // Far jump to the same offset in another code segment (or selector).
    virtual void far_jump(std::uint16_t segment_or_selector) = 0;
    virtual void load_segment(SegmentRegister reg, std::uint16_t value) = 0;
    virtual std::uint16_t segment(SegmentRegister reg) = 0;

    // The program: its own data segment (where it keeps its fixed buffers) and its
    // command line split into arguments, argument 0 being its own path.
    virtual std::uint16_t data_segment() = 0;
    virtual std::vector<std::string> arguments() = 0;
};

}  // namespace kerfly
