#include "machine/services.h"

#include <array>

#include "ground/data_layout.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr std::uint8_t CMOS_STATUS_A_NMI_OFF = CMOS_STATUS_A | NMI_DISABLE;

constexpr std::uint8_t INT_VIDEO = 0x10;
constexpr std::uint8_t INT_KEYBOARD = 0x16;
constexpr std::uint8_t INT_DOS = 0x21;
constexpr std::uint8_t INT_CRITICAL_ERROR = 0x24;

struct DelayEntry {
    DelayCode code;
    std::uint32_t passes;  // eight diagnostic port reads each
};

// Fixed pass counts; not calibrated at run time. 30 us really is 16 passes.
constexpr std::array<DelayEntry, 8> delay_table = {{
    {0x0106, 2},
    {0x010C, 4},
    {0x011E, 16},
    {0x0164, 34},
    {0x0201, 334},
    {0x020A, 3334},
    {0x0264, 33334},
    {0x0401, 333334},
}};

constexpr std::array<std::uint8_t, 3> critical_error_handler_code = {
    0xB0, 0x03,  // mov al, 3 (fail)
    0xCF,        // iret
};

// An update holds the flag for under 2.3 ms; this many reads take far longer even at
// the fastest port timing, so only a clock stuck in its update reaches the end.
constexpr std::uint32_t UPDATE_WAIT_CEILING = 1u << 20;

// False when the flag never cleared.
bool wait_update_clear(Hardware& hw) {
    for (std::uint32_t reads = 0; reads < UPDATE_WAIT_CEILING; ++reads) {
        hw.out8(PORT_CMOS_INDEX, CMOS_STATUS_A_NMI_OFF);
        if ((hw.in8(PORT_CMOS_DATA) & UPDATE_IN_PROGRESS) == 0) return true;
    }
    return false;
}

std::uint8_t seconds_units(Hardware& hw) {
    hw.out8(PORT_CMOS_INDEX, CMOS_SECONDS);
    return hw.in8(PORT_CMOS_DATA) & 0x0F;
}

void set_vector(Hardware& hw, std::uint8_t number, FarPointer handler) {
    Registers r;
    r.ax = make_word(0x25, number);
    r.ds = handler.segment;
    r.dx = handler.offset;
    hw.interrupt(INT_DOS, r);
}

}  // namespace

std::uint32_t delay_passes(DelayCode code) {
    for (const DelayEntry& e : delay_table) {
        if (e.code == code) return e.passes;
    }
    return 0;
}

std::uint64_t delay_ns(DelayCode code) {
    return std::uint64_t{delay_passes(code)} * 8 * PORT_CYCLE_NS;
}

void delay(Hardware& hw, DelayCode code) {
    hw.in8_times(PORT_DIAGNOSTIC, delay_passes(code) * 8);
}

std::uint8_t timeout_start(Hardware& hw) {
    if (!wait_update_clear(hw) || !wait_update_clear(hw)) return TIMEOUT_CLOCK_STUCK;
    return seconds_units(hw);
}

ClockLook look_at_clock(Hardware& hw, std::uint8_t start) {
    if (start == TIMEOUT_CLOCK_STUCK) return ClockLook::expired;
    hw.out8(PORT_CMOS_INDEX, CMOS_STATUS_A_NMI_OFF);
    if ((hw.in8(PORT_CMOS_DATA) & UPDATE_IN_PROGRESS) == 0) return ClockLook::no_update;
    if (!wait_update_clear(hw)) return ClockLook::expired;
    int digit = seconds_units(hw);
    if (digit == start) return ClockLook::ticked;
    if (digit < start) digit += 10;
    return digit - start >= 4 ? ClockLook::expired : ClockLook::ticked;
}

bool timeout_expired(Hardware& hw, std::uint8_t start) {
    return look_at_clock(hw, start) == ClockLook::expired;
}

std::uint8_t read_cmos(Hardware& hw, std::uint8_t index) {
    hw.out8(PORT_CMOS_INDEX, index);
    return hw.in8(PORT_CMOS_DATA);
}

void write_cmos(Hardware& hw, std::uint8_t index, std::uint8_t value) {
    hw.out8(PORT_CMOS_INDEX, index);
    hw.out8(PORT_CMOS_DATA, value);
}

void nmi_off(Hardware& hw) {
    hw.out8(PORT_CMOS_INDEX, hw.in8(PORT_CMOS_INDEX) | NMI_DISABLE);
}

void nmi_on(Hardware& hw) {
    hw.out8(PORT_CMOS_INDEX, hw.in8(PORT_CMOS_INDEX) & ~NMI_DISABLE);
}

void restore_pic_masks(Program& p) {
    p.hw.out8(PORT_PIC_MASTER_MASK, low_byte(p.run.saved_master_mask));
    p.hw.out8(PORT_PIC_SLAVE_MASK, low_byte(p.run.saved_slave_mask));
}

void reset_machine(Hardware& hw) {
    hw.disable_interrupts();
    nmi_off(hw);
    hw.out8(PORT_KBC_CONTROL, KBC_PULSE_RESET);
    hw.halt();
}

void set_critical_error_handler(Program& p, bool on) {
    Hardware& hw = p.hw;
    if (on) {
        const std::uint16_t ds = hw.data_segment();
        hw.write_block(linear_of(ds, CRITICAL_ERROR_HANDLER_OFFSET), critical_error_handler_code);
        p.machine.saved_critical_error_vector =
            swap_vector(hw, INT_CRITICAL_ERROR, {ds, CRITICAL_ERROR_HANDLER_OFFSET});
    } else if (!is_null(p.machine.saved_critical_error_vector)) {
        set_vector(hw, INT_CRITICAL_ERROR, p.machine.saved_critical_error_vector);
    }
}

int push_key(Hardware& hw, std::uint8_t character, std::uint8_t scan_code) {
    Registers r;
    r.ax = 0x0500;
    r.cx = make_word(scan_code, character);
    hw.interrupt(INT_KEYBOARD, r);
    return low_byte(r.ax) == 1 ? 1 : 0;
}

void set_text_mode(Hardware& hw) {
    Registers r;
    r.ax = 0x0003;
    hw.interrupt(INT_VIDEO, r);
}

bool is_dos_major_2(Hardware& hw) {
    Registers r;
    r.ax = 0x3000;
    hw.interrupt(INT_DOS, r);
    return low_byte(r.ax) == 2;
}

FarPointer get_vector(Hardware& hw, std::uint8_t number) {
    Registers r;
    r.ax = make_word(0x35, number);
    hw.interrupt(INT_DOS, r);
    return {r.es, r.bx};
}

FarPointer swap_vector(Hardware& hw, std::uint8_t number, FarPointer handler) {
    const FarPointer previous = get_vector(hw, number);
    set_vector(hw, number, handler);
    return previous;
}

void dos_exit(Hardware& hw, std::uint8_t code) {
    Registers r;
    r.ax = make_word(0x4C, code);
    hw.interrupt(INT_DOS, r);
}

}  // namespace kerfly
