#include "console/key_wait.h"

#include "ground/hardware.h"
#include "ground/pc_ports.h"
#include "ground/program.h"

namespace kerfly {

namespace {

constexpr std::uint8_t INT_KEYBOARD = 0x16;
constexpr std::uint8_t SCAN_CODE_BREAK = 0x80;

std::uint16_t bios_key(Hardware& hw) {
    Registers r;
    r.ax = 0x0000;
    hw.interrupt(INT_KEYBOARD, r);
    return low_byte(r.ax) != 0 ? low_byte(r.ax) : r.ax;
}

// Polls the controller's output buffer: past any release code still there, then the
// new key's make code, and returns when that key is let go.
std::uint16_t controller_key(Hardware& hw) {
    const std::uint8_t port_b = hw.in8(PORT_SYSTEM_CONTROL_B);
    hw.out8(PORT_SYSTEM_CONTROL_B, port_b | PORT_B_KEYBOARD_ACKNOWLEDGE);
    hw.out8(PORT_SYSTEM_CONTROL_B, port_b);
    while (hw.in8(PORT_KBC_DATA) & SCAN_CODE_BREAK) {
    }
    std::uint8_t code = 0;
    do {
        code = hw.in8(PORT_KBC_DATA);
    } while ((code & SCAN_CODE_BREAK) == 0);
    return code & static_cast<std::uint8_t>(~SCAN_CODE_BREAK);
}

}  // namespace

std::uint16_t wait_key(Program& p) {
    if (p.run.options & OPT_REMOTE) return bios_key(p.hw);
    if (p.run.state & (RS_OLD_DOS | RS_PLATFORM_INIT)) return controller_key(p.hw);
    return bios_key(p.hw);
}

}  // namespace kerfly
