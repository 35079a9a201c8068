#include "console/finish.h"

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/key_wait.h"
#include "console/screen.h"
#include "console/tones.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint8_t SHUTDOWN_SOFT_RESET = 0x01;

void show_final_box(Program& p) {
    set_checklist_mark(p, MARK_ARROW);
    redraw_checklist(p);
    TextWindow* box = &p.console.restart_box;
    if (p.run.options & OPT_RO) {
        put_line(p, TITLE_SAVED_TO_FILE);
        box = &p.console.readout_box;
    } else if (p.run.options & OPT_EXIT) {
        put_line(p, TITLE_READY_TO_EXIT);
        box = &p.console.exit_box;
    } else {
        put_line(p, TITLE_READY_TO_RESTART);
    }
    // Over the screen, not on the window stack: nothing closes it.
    draw_window(p, *box);
}

[[noreturn]] void exit_to_dos(Program& p) {
    Hardware& hw = p.hw;
    set_critical_error_handler(p, false);
    post_checkpoint(p, CHECKPOINT_BACK_TO_DOS);
    if ((p.run.state & RS_VIDEO) && (p.run.options & OPT_P) == 0) {
        clear_screen(p);
        set_text_mode(hw);
    }
    // Every caller comes after the environment checks, which enter flat mode; the flag
    // keeps a caller that did not from switching modes it never switched.
    if (p.run.state & RS_FLAT) leave_flat_mode(p);
    if (p.run.state & RS_IRQ_MASKED) restore_pic_masks(p);
    nmi_on(hw);
    dos_exit(hw, 0);
    for (;;) hw.halt();
}

}  // namespace

void finish_run(Program& p) {
    Hardware& hw = p.hw;
    // Also when platform_init never ran (/RO): the board gets to undo what it may have
    // touched while reading the part.
    if (has_procedure(p, Procedure::exit)) call_procedure(p, Procedure::exit, {0, 0});
    if (p.run.state & RS_SCREEN) show_final_box(p);
    post_checkpoint(p, CHECKPOINT_FINAL_BOX);
    play_tones(hw, completion_tone);
    if (p.run.options & OPT_REMOTE) {
        hw.out8(PORT_PIC_MASTER_MASK, hw.in8(PORT_PIC_MASTER_MASK) & ~IRQ1_KEYBOARD);
        hw.enable_interrupts();
    }
    if ((p.run.options & OPT_MFG) == 0 && (p.run.state & RS_SCREEN)) wait_key(p);
    post_checkpoint(p, CHECKPOINT_KEY_PRESSED);
    if (screen_in_use(p)) clear_screen(p);
    if ((p.run.options & OPT_EXIT) == 0) {
        write_cmos(hw, CMOS_SHUTDOWN_STATUS, SHUTDOWN_SOFT_RESET);
        if (has_procedure(p, Procedure::reboot)) {
            call_procedure(p, Procedure::reboot, {0, 0});
            hw.halt();
        } else {
            reset_machine(hw);
        }
    }
    exit_to_dos(p);
}

}  // namespace kerfly
