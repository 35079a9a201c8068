#include "console/fatal_error.h"

#include <cstdio>
#include <cstring>

#include "console/checkpoint.h"
#include "console/key_wait.h"
#include "console/screen.h"
#include "console/tones.h"
#include "ground/error_table.h"
#include "ground/pc_ports.h"
#include "ground/program.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint8_t ALARM_BLANK_CODE = 0xFF;

std::uint8_t code_of(ErrorNumber number) {
    return static_cast<std::uint8_t>(number);
}

bool reboots(const Program& p) {
    return (p.run.state & RS_FLAT) && (p.run.options & OPT_EXIT) == 0;
}

// Copies as much of the text as the buffer holds.
void set_message(Program& p, const char* text) {
    auto& buffer = p.run.fatal.message_text;
    std::snprintf(buffer.data(), buffer.size(), "%s", text);
}

[[noreturn]] void alarm_forever(Program& p, ErrorNumber number) {
    Hardware& hw = p.hw;
    for (;;) {
        hw.out8(PORT_DIAGNOSTIC, ALARM_BLANK_CODE);
        play_tones(hw, error_tone);
        play_tones(hw, alarm_beeps);
        hw.out8(PORT_DIAGNOSTIC, code_of(number));
        delay(hw, ALARM_PAUSE_DELAY);
    }
}

}  // namespace

ErrorNumber show_error_box(Program& p, ErrorNumber number, const char* override_text) {
    TextWindow& box = p.run.fatal.error_box;
    if (number == 0) {
        box.width = 0;
        return 0;
    }
    auto& message = p.run.fatal.message_text;
    if (p.run.state & RS_WRITE_FAULT) {
        std::snprintf(message.data(), message.size(), WRITE_FAULT_FORMAT,
                      static_cast<unsigned>(p.run.fault_segment),
                      static_cast<unsigned long>(p.run.fault_offset));
    } else if (const char* text = error_table_text(number)) {
        set_message(p, override_text != nullptr && override_text[0] != '\0' ? override_text : text);
    } else {
        std::snprintf(message.data(), message.size(), UNDEFINED_ERROR_FORMAT, number);
    }

    const char* prompt = PROMPT_EXIT;
    if (reboots(p)) prompt = (p.run.state & RS_PROGRAMMING) ? PROMPT_CRISIS : PROMPT_REBOOT;

    box.lines = {};
    box.lines[0] = ERROR_BOX_TITLE;
    box.lines[1] = "";
    box.lines[2] = message.data();
    box.lines[3] = "";
    box.lines[4] = prompt;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t wanted = std::strlen(box.lines[i]) + 2;
        if (wanted > box.width) box.width = static_cast<std::uint16_t>(wanted);
    }
    open_window(p, box);
    return number;
}

void close_error_box(Program& p) {
    TextWindow& box = p.run.fatal.error_box;
    if (box.width == 0) return;
    close_window(p, box);
    box.width = 0;
}

void fatal_error(Program& p, ErrorNumber number, const char* override_text) {
    Hardware& hw = p.hw;
    p.run.fatal_error_number = number;
    p.run.fatal.override_text = override_text != nullptr ? override_text : "";
    post_checkpoint(p, code_of(number));
    // Drawn afresh even when the screen is up, so the box always sits on a clean checklist.
    if ((p.run.state & RS_VIDEO) && (p.run.options & OPT_P) == 0) setup_status_screen(p);
    if (screen_in_use(p)) show_error_box(p, number, override_text);

    if (reboots(p)) {
        if ((p.run.state & RS_PROGRAMMING) == 0) {
            play_tones(hw, error_tone);
            play_tones(hw, reboot_beeps);
            wait_key(p);
            reset_machine(hw);
        }
        alarm_forever(p, number);
    }

    play_tones(hw, error_tone);
    play_tones(hw, exit_beeps);
    if (screen_in_use(p)) {
        wait_key(p);
        close_error_box(p);
        set_text_mode(hw);
    }
    set_critical_error_handler(p, false);
    if ((p.run.state & RS_PLATFORM_INIT) && has_procedure(p, Procedure::exit)) {
        call_procedure(p, Procedure::exit, {0, 0});
    }
    if (p.run.state & RS_FLAT) {
        leave_flat_mode(p);
        if (p.run.state & RS_IRQ_MASKED) {
            restore_pic_masks(p);
            nmi_on(hw);
        }
    }
    dos_exit(hw, code_of(number));
    // A DOS that does not end the program leaves nothing sensible to return to.
    for (;;) hw.halt();
}

}  // namespace kerfly
