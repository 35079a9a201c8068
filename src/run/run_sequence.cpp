#include "run/run_sequence.h"

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/key_wait.h"
#include "console/screen.h"
#include "console/screen_texts.h"
#include "console/tones.h"
#include "flash/block_plan.h"
#include "flash/identify.h"
#include "image/acceptance.h"
#include "image/backup.h"
#include "image/dmi_switches.h"
#include "image/dmi_update.h"
#include "image/image_blocks.h"
#include "image/image_checksum.h"
#include "image/image_load.h"
#include "machine/environment.h"
#include "machine/memory.h"
#include "machine/pc_ports.h"
#include "machine/services.h"
#include "platform/platform_file.h"
#include "platform/platform_init.h"
#include "platform/procedures.h"
#include "run/command_line.h"
#include "run/fatal_error.h"
#include "run/program.h"

namespace kerfly {

namespace {

// Indexes with bit 7 clear, so these writes leave NMI enabled.
constexpr std::uint8_t CMOS_FIRST_CLEARED = 0x0E;
constexpr std::uint8_t CMOS_LAST_CLEARED = 0x7F;
constexpr std::uint8_t SHUTDOWN_SOFT_RESET = 0x01;
constexpr std::uint8_t BROKEN_CHECKSUM_HIGH = 0xDE;
constexpr std::uint8_t BROKEN_CHECKSUM_LOW = 0xAD;

constexpr ErrorNumber RTC_NOT_WORKING = -49;

bool screen_in_use(const Program& p) {
    return (p.run.state & RS_SCREEN) && (p.run.options & OPT_P) == 0;
}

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

void clear_all_cmos(Program& p) {
    if (p.run.zero_all_cmos == 0) return;
    for (unsigned index = CMOS_FIRST_CLEARED; index <= CMOS_LAST_CLEARED; ++index) {
        write_cmos(p.hw, static_cast<std::uint8_t>(index), 0x00);
    }
}

void clear_cmos_checksum(Program& p) {
    if ((p.run.options & OPT_C) == 0) return;
    write_cmos(p.hw, CMOS_CHECKSUM_HIGH, BROKEN_CHECKSUM_HIGH);
    write_cmos(p.hw, CMOS_CHECKSUM_LOW, BROKEN_CHECKSUM_LOW);
}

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

void run_flash_update(Program& p) {
    reset_dmi_state(p);
    parse_command_line(p);

    post_checkpoint(p, CHECKPOINT_VIDEO_PROBE);
    if (detect_video(p)) p.run.state |= RS_VIDEO;

    p.console.checklist_index = CHECKLIST_LINE_PLATFORM;
    set_checklist_mark(p, MARK_ARROW);
    if ((p.run.options & OPT_EARLY_SCREEN) && (p.run.options & OPT_P) == 0 &&
        setup_status_screen(p)) {
        post_checkpoint(p, CHECKPOINT_EARLY_SCREEN);
    }

    if (!check_rtc_present(p.hw)) fatal_error(p, RTC_NOT_WORKING);
    load_platform_module(p);
    prepare_platform_module(p);
    check_environment(p);
    check_platform_system(p);
    set_swap_mask(p);
    collect_system_dmi(p);
    backup_flash_to_file(p);
    if (p.run.options & OPT_RO) finish_run(p);
    load_image_from_file(p);
    verify_image_checksum(p);
    if (p.run.update_mode != '1' && (p.run.options & OPT_P) == 0) show_new_bios_info(p);
    load_image_from_system(p);
    compute_dmi_segment(p);
    check_image_acceptance(p);
    apply_dmi_strings(p);
    platform_initialize(p);
    read_flash_id(p);
    identify_flash_part(p);
    check_image_size(p);
    program_flash(p);

    clear_all_cmos(p);
    clear_cmos_checksum(p);
    finish_run(p);
}

}  // namespace kerfly
