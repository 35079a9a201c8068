// The processor state that the mode switches change: segment registers with their
// hidden bases and limits, the descriptor table register, CR0 and the interrupt flag.
// It enforces what a real 386 would not survive (protected mode with interrupts on,
// bad selectors, a far jump that lands away from the running code) and tells the bus
// when flat mode begins and ends. An x86 emulator running board code reads and writes
// the same state.
#pragma once

#include <array>
#include <cstdint>

#include "ground/hardware.h"
#include "sim/machine/bus.h"
#include "sim/machine/clock.h"

namespace kerfly::sim {

class Processor {
  public:
    struct SegmentState {
        std::uint16_t value = 0;
        std::uint32_t base = 0;
        std::uint32_t limit = 0xFFFF;
    };

    Processor(VirtualClock& clock, Bus& bus);

    void disable_interrupts() { interrupts_enabled_ = false; }
    void enable_interrupts();
    void load_descriptor_table(LinearAddress base, std::uint16_t limit);
    LinearAddress descriptor_table_base() const { return gdt_base_; }
    std::uint16_t descriptor_table_limit() const { return gdt_limit_; }
    std::uint32_t read_cr0() const { return cr0_; }
    void write_cr0(std::uint32_t value);
    void far_jump(std::uint16_t segment_or_selector);
    void load_segment(SegmentRegister reg, std::uint16_t value);
    std::uint16_t segment(SegmentRegister reg) const { return state(reg).value; }

    const SegmentState& state(SegmentRegister reg) const {
        return segments_[static_cast<int>(reg)];
    }
    // Sets a register's hidden state as a loader or an emulator leaves it.
    void set_state(SegmentRegister reg, const SegmentState& state);

    bool interrupts_enabled() const { return interrupts_enabled_; }
    bool protected_mode() const { return (cr0_ & CR0_PROTECTION_ENABLE) != 0; }

  private:
    struct DescriptorFields {
        std::uint32_t base;
        std::uint32_t limit;
        std::uint8_t access;
    };
    DescriptorFields read_descriptor(std::uint16_t selector, const char* use);
    SegmentState& state(SegmentRegister reg) { return segments_[static_cast<int>(reg)]; }
    void update_flat();

    VirtualClock& clock_;
    Bus& bus_;
    std::array<SegmentState, 6> segments_{};
    std::uint32_t cr0_ = 0x00000010;
    std::uint32_t gdt_base_ = 0;
    std::uint16_t gdt_limit_ = 0;
    bool interrupts_enabled_ = true;
};

}  // namespace kerfly::sim
