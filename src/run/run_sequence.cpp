#include "run/run_sequence.h"

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "console/finish.h"
#include "console/key_wait.h"
#include "console/screen.h"
#include "console/tones.h"
#include "environment/environment.h"
#include "flash/block_plan.h"
#include "flash/flash_id.h"
#include "flash/identify.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "image/acceptance.h"
#include "image/backup.h"
#include "image/dmi_switches.h"
#include "image/dmi_update.h"
#include "image/image_blocks.h"
#include "image/image_checksum.h"
#include "image/image_load.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"
#include "platform/platform_file.h"
#include "platform/platform_init.h"
#include "run/command_line.h"

namespace kerfly {

namespace {

// Indexes with bit 7 clear, so these writes leave NMI enabled.
constexpr std::uint8_t CMOS_FIRST_CLEARED = 0x0E;
constexpr std::uint8_t CMOS_LAST_CLEARED = 0x7F;
constexpr std::uint8_t BROKEN_CHECKSUM_HIGH = 0xDE;
constexpr std::uint8_t BROKEN_CHECKSUM_LOW = 0xAD;

constexpr ErrorNumber RTC_NOT_WORKING = -49;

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
