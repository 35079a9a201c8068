#include "sim/machine/processor.h"

#include <string>

#include "sim/machine/hex.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::sim {

namespace {

// Register loads and table loads cost a few memory cycles.
constexpr std::uint32_t CYCLE_NS = 15;

constexpr std::uint8_t ACCESS_PRESENT = 0x80;
constexpr std::uint8_t ACCESS_CODE = 0x08;
constexpr std::uint8_t ACCESS_WRITABLE = 0x02;  // for data; readable for code
constexpr std::uint8_t FLAGS_GRANULARITY = 0x8;
constexpr std::uint8_t FLAGS_DEFAULT_32 = 0x4;

const char* segment_name(SegmentRegister reg) {
    static const char* const names[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    return names[static_cast<int>(reg)];
}

}  // namespace

Processor::Processor(VirtualClock& clock, Bus& bus) : clock_(clock), bus_(bus) {}

void Processor::set_state(SegmentRegister reg, const SegmentState& s) {
    state(reg) = s;
    update_flat();
}

void Processor::enable_interrupts() {
    if (protected_mode()) {
        machine_fault(
            "interrupts enabled in protected mode: the next interrupt would crash the "
            "machine");
    }
    interrupts_enabled_ = true;
}

void Processor::load_descriptor_table(LinearAddress base, std::uint16_t limit) {
    clock_.advance(CYCLE_NS * 6);
    gdt_base_ = base;
    gdt_limit_ = limit;
}

void Processor::write_cr0(std::uint32_t value) {
    if ((value & CR0_PROTECTION_ENABLE) && !protected_mode() && interrupts_enabled_) {
        machine_fault(
            "protected mode entered with interrupts enabled: the next interrupt would crash "
            "the machine");
    }
    cr0_ = value;
}

Processor::DescriptorFields Processor::read_descriptor(std::uint16_t selector, const char* use) {
    const std::uint32_t index = selector & ~7u;
    if ((selector & 4) != 0 || index + 7 > gdt_limit_) {
        machine_fault(std::string(use) + " selector " + hex(selector, 4) +
                      " outside the descriptor table (limit " + hex(gdt_limit_, 4) + ")");
    }
    std::uint8_t d[8];
    for (std::uint32_t i = 0; i < 8; ++i) d[i] = bus_.peek8(gdt_base_ + index + i);
    if ((d[5] & ACCESS_PRESENT) == 0) {
        machine_fault(std::string(use) + " selector " + hex(selector, 4) +
                      ": descriptor not present");
    }
    const std::uint32_t base = d[2] | d[3] << 8 | d[4] << 16 | std::uint32_t{d[7]} << 24;
    std::uint32_t limit = d[0] | d[1] << 8 | (d[6] & 0x0Fu) << 16;
    const std::uint8_t flags = d[6] >> 4;
    if (flags & FLAGS_GRANULARITY) limit = limit << 12 | 0xFFF;
    if ((d[5] & ACCESS_CODE) && (flags & FLAGS_DEFAULT_32)) {
        machine_fault(std::string(use) + " selector " + hex(selector, 4) +
                      ": 32-bit code descriptor for 16-bit code");
    }
    return {base, limit, d[5]};
}

void Processor::far_jump(std::uint16_t target) {
    SegmentState& cs = state(SegmentRegister::cs);
    std::uint32_t base = target * 16u;
    std::uint32_t limit = cs.limit;
    if (protected_mode()) {
        const DescriptorFields d = read_descriptor(target, "far jump");
        if ((d.access & ACCESS_CODE) == 0) {
            machine_fault("far jump to selector " + hex(target, 4) + ": not a code descriptor");
        }
        base = d.base;
        limit = d.limit;
    }
    if (base != cs.base) {
        machine_fault("far jump to " + hex(target, 4) + " lands at linear " + hex(base, 8) +
                      " instead of the running code at " + hex(cs.base, 8));
    }
    cs = {target, base, limit};
    clock_.advance(CYCLE_NS * 4);
}

void Processor::load_segment(SegmentRegister reg, std::uint16_t value) {
    if (reg == SegmentRegister::cs) machine_fault("CS can only be loaded by a far jump");
    SegmentState& s = state(reg);
    if (!protected_mode()) {
        // Real mode changes the base only; the limit stays what it was.
        s.value = value;
        s.base = value * 16u;
    } else if ((value & ~3u) == 0) {
        if (reg == SegmentRegister::ss) machine_fault("null selector loaded into SS");
        s = {value, 0, 0};
    } else {
        const DescriptorFields d = read_descriptor(value, segment_name(reg));
        const bool code = (d.access & ACCESS_CODE) != 0;
        const bool writable = (d.access & ACCESS_WRITABLE) != 0;
        if (reg == SegmentRegister::ss ? (code || !writable) : (code && !writable)) {
            machine_fault(std::string(segment_name(reg)) + " loaded with unusable selector " +
                          hex(value, 4));
        }
        s = {value, d.base, d.limit};
    }
    clock_.advance(CYCLE_NS * 2);
    update_flat();
}

// The program reaches linear addresses through DS, ES or GS; a 4 GB limit in any of
// them is flat mode.
void Processor::update_flat() {
    bool flat = false;
    for (SegmentRegister reg : {SegmentRegister::ds, SegmentRegister::es, SegmentRegister::gs}) {
        if (state(reg).limit == 0xFFFFFFFF) flat = true;
    }
    bus_.set_flat(flat);
}

}  // namespace kerfly::sim
