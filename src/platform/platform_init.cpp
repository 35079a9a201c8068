#include "platform/platform_init.h"

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "console/screen.h"
#include "ground/pc_ports.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint8_t ALL_MASKED = 0xFF;
// Only IRQ 3 and 4, the serial ports, stay open for a remote console.
constexpr std::uint8_t SERIAL_LINES_OPEN = 0xE7;

void mask_interrupts(Program& p) {
    Hardware& hw = p.hw;
    if (p.run.options & OPT_REMOTE) {
        hw.out8(PORT_PIC_MASTER_MASK, SERIAL_LINES_OPEN);
        hw.out8(PORT_PIC_SLAVE_MASK, ALL_MASKED);
        hw.enable_interrupts();
    } else {
        hw.out8(PORT_PIC_MASTER_MASK, ALL_MASKED);
        hw.out8(PORT_PIC_SLAVE_MASK, ALL_MASKED);
    }
}

}  // namespace

void platform_initialize(Program& p) {
    Hardware& hw = p.hw;
    set_checklist_mark(p, MARK_ARROW);
    if (p.run.state & RS_SCREEN) {
        redraw_checklist(p);
        put_line(p, TITLE_PLATFORM_INIT);
    }
    hw.disable_interrupts();
    enable_a20_kbc(p);
    p.run.saved_master_mask = hw.in8(PORT_PIC_MASTER_MASK);
    p.run.saved_slave_mask = hw.in8(PORT_PIC_SLAVE_MASK);
    mask_interrupts(p);
    p.run.state |= RS_IRQ_MASKED;
    post_checkpoint(p, CHECKPOINT_PLATFORM_INIT_BEGIN);

    call_procedure(p, Procedure::init, {0, 0});

    hw.disable_interrupts();
    if ((p.run.options & OPT_REMOTE) == 0) nmi_off(hw);
    mask_interrupts(p);
    p.run.state |= RS_PLATFORM_INIT;
    post_checkpoint(p, CHECKPOINT_PLATFORM_INIT_END);
}

}  // namespace kerfly
