#include "machine/memory.h"

#include <array>

#include "ground/data_layout.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint16_t SELECTOR_FLAT_DATA = 0x08;
constexpr std::uint16_t SELECTOR_SMALL_DATA = 0x10;
constexpr std::uint16_t SELECTOR_CODE = 0x18;

struct Descriptor {
    std::uint32_t base;
    std::uint32_t limit;  // 20 bits
    std::uint8_t access;
    std::uint8_t flags;  // high nibble of byte 6
};

std::array<std::uint8_t, 8> encode(const Descriptor& d) {
    return {static_cast<std::uint8_t>(d.limit),
            static_cast<std::uint8_t>(d.limit >> 8),
            static_cast<std::uint8_t>(d.base),
            static_cast<std::uint8_t>(d.base >> 8),
            static_cast<std::uint8_t>(d.base >> 16),
            d.access,
            static_cast<std::uint8_t>((std::uint32_t{d.flags} << 4) | ((d.limit >> 16) & 0x0F)),
            static_cast<std::uint8_t>(d.base >> 24)};
}

LinearAddress descriptor_table_address(Hardware& hw) {
    return linear_of(hw.data_segment(), FLAT_DESCRIPTOR_TABLE_OFFSET);
}

void write_descriptor_table(Hardware& hw, std::uint32_t code_base) {
    const std::array<Descriptor, 4> table = {{
        {0, 0, 0x00, 0x0},
        {0, 0xFFFFF, 0x92, 0x8},
        {0, 0xFFFF, 0x92, 0x0},
        {code_base, 0xFFFF, 0x9A, 0x0},
    }};
    LinearAddress at = descriptor_table_address(hw);
    for (const Descriptor& d : table) {
        const auto bytes = encode(d);
        hw.write_block(at, bytes);
        at += 8;
    }
}

struct SavedSegments {
    std::uint16_t gs, es, ds, ss;
};

SavedSegments save_segments(Hardware& hw) {
    return {hw.segment(SegmentRegister::gs), hw.segment(SegmentRegister::es),
            hw.segment(SegmentRegister::ds), hw.segment(SegmentRegister::ss)};
}

void restore_segments(Hardware& hw, const SavedSegments& s) {
    hw.load_segment(SegmentRegister::ss, s.ss);
    hw.load_segment(SegmentRegister::ds, s.ds);
    hw.load_segment(SegmentRegister::es, s.es);
    hw.load_segment(SegmentRegister::gs, s.gs);
}

}  // namespace

std::uint8_t read_byte_at(Hardware& hw, LinearAddress a) {
    return hw.read8(a);
}

std::uint16_t read_word_at(Hardware& hw, LinearAddress a) {
    const std::uint16_t low = hw.read8(a);
    return static_cast<std::uint16_t>(low | hw.read8(a + 1) << 8);
}

std::uint32_t read_dword_at(Hardware& hw, LinearAddress a) {
    const std::uint32_t low = read_word_at(hw, a);
    return low | static_cast<std::uint32_t>(read_word_at(hw, a + 2)) << 16;
}

LinearAddress copy_linear(Hardware& hw, LinearAddress destination, LinearAddress source,
                          std::uint32_t count) {
    hw.copy(destination, source, count);
    return destination + count;
}

std::uint32_t compare_linear(Hardware& hw, LinearAddress first, LinearAddress second,
                             std::uint32_t count) {
    const std::uint32_t index = hw.compare(first, second, count);
    return index == count ? 0 : count - index;
}

LinearAddress search_linear(Hardware& hw, LinearAddress area, LinearAddress pattern,
                            std::uint32_t length) {
    std::uint32_t len = 0;
    while (hw.read8(pattern + len) != 0) ++len;
    if (len >= length) return 0;  // len + 1 > length, without overflow
    const std::uint8_t first = hw.read8(pattern);
    // A match must end inside the area: candidates start no later than length - len.
    const std::uint32_t last_start = length - len;
    std::uint32_t position = 0;
    while (position <= last_start) {
        const std::uint32_t hit = hw.find(area + position, last_start - position + 1, first);
        if (hit > last_start - position) return 0;
        position += hit;
        if (hw.compare(area + position, pattern, len) == len) return area + position;
        ++position;
    }
    return 0;
}

bool wait_kbc_ready(Hardware& hw) {
    for (std::uint32_t reads = 0xFFFFFFFF; reads != 0; --reads) {
        if ((hw.in8(PORT_KBC_CONTROL) & KBC_INPUT_BUFFER_FULL) == 0) return true;
    }
    return false;
}

int enable_a20_kbc(Program& p) {
    Hardware& hw = p.hw;
    if (p.machine.legacy_kbc == 0) return 0;
    if (!wait_kbc_ready(hw)) return 1;
    hw.out8(PORT_KBC_CONTROL, KBC_WRITE_OUTPUT_PORT);
    if (!wait_kbc_ready(hw)) return 1;
    hw.out8(PORT_KBC_DATA, KBC_OUTPUT_PORT_A20_ON);
    if (!wait_kbc_ready(hw)) return 1;
    hw.out8(PORT_KBC_CONTROL, KBC_PULSE_NOTHING);
    if (!wait_kbc_ready(hw)) return 1;
    return 0;
}

void enter_flat_mode(Program& p) {
    Hardware& hw = p.hw;
    p.machine.real_code_segment = hw.segment(SegmentRegister::cs);
    write_descriptor_table(hw, linear_of(p.machine.real_code_segment, 0));
    p.machine.code_descriptor_ready = true;

    hw.disable_interrupts();
    nmi_off(hw);
    hw.load_descriptor_table(descriptor_table_address(hw), FLAT_DESCRIPTOR_TABLE_LIMIT);
    const SavedSegments saved = save_segments(hw);

    const std::uint32_t cr0 = hw.read_cr0();
    hw.out8(PORT_DIAGNOSTIC, static_cast<std::uint8_t>(cr0 | CR0_PROTECTION_ENABLE));
    hw.write_cr0(cr0 | CR0_PROTECTION_ENABLE);
    hw.far_jump(SELECTOR_CODE);

    hw.out8(PORT_DIAGNOSTIC, 0xF0);
    hw.load_segment(SegmentRegister::ds, SELECTOR_FLAT_DATA);
    hw.out8(PORT_DIAGNOSTIC, 0xF1);
    hw.load_segment(SegmentRegister::es, SELECTOR_FLAT_DATA);
    hw.out8(PORT_DIAGNOSTIC, 0xF2);
    hw.load_segment(SegmentRegister::gs, SELECTOR_FLAT_DATA);
    hw.out8(PORT_DIAGNOSTIC, 0xF3);
    hw.load_segment(SegmentRegister::fs, SELECTOR_SMALL_DATA);
    hw.out8(PORT_DIAGNOSTIC, 0xF4);
    hw.load_segment(SegmentRegister::ss, SELECTOR_SMALL_DATA);
    hw.out8(PORT_DIAGNOSTIC, 0xF5);

    hw.write_cr0(cr0 & ~CR0_PROTECTION_ENABLE);
    hw.far_jump(p.machine.real_code_segment);
    restore_segments(hw, saved);

    // A time-out leaves the gate as it was; flat mode is on either way.
    enable_a20_kbc(p);

    hw.enable_interrupts();
    nmi_on(hw);
}

void leave_flat_mode(Program& p) {
    Hardware& hw = p.hw;
    p.machine.real_code_segment = hw.segment(SegmentRegister::cs);

    hw.disable_interrupts();
    nmi_off(hw);
    hw.load_descriptor_table(descriptor_table_address(hw), FLAT_DESCRIPTOR_TABLE_LIMIT);
    const SavedSegments saved = save_segments(hw);

    const std::uint32_t cr0 = hw.read_cr0();
    hw.write_cr0(cr0 | CR0_PROTECTION_ENABLE);
    hw.far_jump(SELECTOR_CODE);

    hw.load_segment(SegmentRegister::ds, SELECTOR_SMALL_DATA);
    hw.load_segment(SegmentRegister::es, SELECTOR_SMALL_DATA);
    hw.load_segment(SegmentRegister::fs, SELECTOR_SMALL_DATA);
    hw.load_segment(SegmentRegister::gs, SELECTOR_SMALL_DATA);

    hw.write_cr0(cr0 & ~CR0_PROTECTION_ENABLE);
    hw.far_jump(p.machine.real_code_segment);
    restore_segments(hw, saved);

    // Closed through the system control port whichever way it was opened.
    hw.out8(PORT_SYSTEM_CONTROL_A, hw.in8(PORT_SYSTEM_CONTROL_A) & ~SYSTEM_CONTROL_A20);

    hw.enable_interrupts();
    nmi_on(hw);
}

}  // namespace kerfly
