// The fatal-error path: the message and prompt in the red box, and the ending chosen by
// how far the run has got.
#include "console/fatal_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/screen.h"
#include "ground/error_table.h"
#include "machine/memory.h"
#include "machine/services.h"
#include "sim/bios/video_bios.h"
#include "sim/board/keys.h"
#include "sim/board/pic.h"
#include "sim/board/vga.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

// The screen as the person saw it when pressing each key, and the speaker's sounds.
struct ScreenAtKey : sim::MachineEvents {
    explicit ScreenAtKey(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~ScreenAtKey() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        screens.push_back(machine.vga().screen_lines());
    }
    void tone(const sim::Tone& t) override {
        if (t.hz < 100) ++low_tones;
        // The beeps are two 65 ms units long; the checkpoint tick is one.
        if (t.hz > 1000 && t.length_ns > 100 * sim::NS_PER_MS) ++beeps;
    }
    sim::Machine& machine;
    std::vector<std::vector<std::string>> screens;
    int low_tones = 0;
    int beeps = 0;
};

bool shows(const std::vector<std::string>& screen, const std::string& text) {
    for (const std::string& line : screen) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Cells of the row that carry the box's colour: its interior plus the two frame sides.
int red_cells_on_row_of(sim::Machine& m, const std::string& text) {
    const auto lines = m.vga().screen_lines();
    const auto cells = m.vga().text_cells();
    for (int row = 0; row < 25; ++row) {
        if (lines[row].find(text) == std::string::npos) continue;
        int count = 0;
        for (int column = 0; column < 80; ++column)
            count += (cells[row * 80 + column] >> 8) == 0x4F;
        return count;
    }
    return -1;
}

// Brings the run to a stage the way the phases do, then fails. Entering flat mode posts
// progress codes of its own; the fatal path's begin after them.
void fail_at(Program& p, RunState stage, ErrorNumber number, const char* text = nullptr) {
    if (detect_video(p)) p.run.state |= RS_VIDEO;
    if (stage & RS_FLAT) {
        enter_flat_mode(p);
        p.run.state |= RS_FLAT;
        p.hw.out8(0x80, 0x00);
    }
    p.run.state |= stage;
    fatal_error(p, number, text);
}

TEST(ErrorTable, holds_minus_one_to_minus_forty_nine_in_order) {
    for (std::size_t i = 0; i < error_table.size(); ++i) {
        EXPECT_EQ(error_table[i].number, -static_cast<int>(i) - 1);
    }
    EXPECT_STREQ(error_table_text(-7), "File Open failed on PLATFORM.BIN");
    EXPECT_STREQ(error_table_text(-49), "RTC not present or not functioning - can't flash");
    EXPECT_EQ(error_table_text(1), nullptr);
}

TEST(FatalError, ends_the_way_the_stage_of_the_run_asks) {
    const struct {
        const char* name;
        RunState stage;
        RunOptions options;
        How how;
        const char* prompt;
        int beeps;
    } cases[] = {
        {"start-up", 0, 0, How::exit, "PRESS ANY KEY TO EXIT", 3},
        {"flat, /EXIT", RS_FLAT, OPT_EXIT, How::exit, "PRESS ANY KEY TO EXIT", 3},
        {"flat", RS_FLAT, 0, How::reset, "PRESS ANY KEY TO REBOOT", 2},
        {"platform initialized", RS_FLAT | RS_PLATFORM_INIT, 0, How::reset,
         "PRESS ANY KEY TO REBOOT", 2},
        {"programming, /EXIT", RS_FLAT | RS_PROGRAMMING, OPT_EXIT, How::exit,
         "PRESS ANY KEY TO EXIT", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        ScreenAtKey seen(t.machine);
        t.program.run.options |= c.options;
        const sim::RunEnd end = t.run([&](Program& p) { fail_at(p, c.stage, -21); });
        EXPECT_EQ(end.how, c.how) << end.message;
        if (c.how == How::exit) {
            EXPECT_EQ(end.code, 235);
        }
        EXPECT_EQ(t.program.run.fatal_error_number, -21);
        EXPECT_EQ(seen.low_tones, 1);
        EXPECT_EQ(seen.beeps, c.beeps);
        ASSERT_EQ(seen.screens.size(), 1u);
        EXPECT_TRUE(shows(seen.screens[0], "Part ID not found in table of supported parts"));
        EXPECT_TRUE(shows(seen.screens[0], c.prompt));
        EXPECT_TRUE(shows(seen.screens[0], " VantrelKerfly Error "));
        ASSERT_FALSE(t.machine.checkpoints().empty());
        EXPECT_EQ(t.machine.checkpoints().back().code, 0xEB);
        // Every exit to DOS leaves flat mode and hands back a cleared mode-3 screen.
        if (c.how == How::exit) {
            EXPECT_FALSE(t.machine.flat());
            EXPECT_FALSE(shows(t.machine.vga().screen_lines(), c.prompt));
            EXPECT_EQ(t.machine.video_bios().mode(), 3);
        }
    }
}

TEST(FatalError, during_programming_sounds_the_alarm_with_the_number_until_the_power_goes) {
    sim::MachineConfig config;
    config.time_limit_s = 12;
    TestMachine t(config);
    ScreenAtKey seen(t.machine);
    t.program.run.fault_offset = 0xFFFE1234;
    const sim::RunEnd end = t.run([&](Program& p) {
        p.run.state |= RS_WRITE_FAULT;
        fail_at(p, RS_FLAT | RS_PLATFORM_INIT | RS_PROGRAMMING, -34);
    });
    EXPECT_EQ(end.how, How::time_limit) << end.message;
    EXPECT_TRUE(t.machine.typist().keys_pressed().empty());
    const auto screen = t.machine.vga().screen_lines();
    // Flat mode addresses the part with segment 0 and the whole 32-bit offset.
    EXPECT_TRUE(shows(screen, "Write to flash memory failed at 0:FFFE1234"));
    EXPECT_TRUE(shows(screen, "RESTART SYSTEM WITH CRISIS DISKETTE"));

    const auto& writes = t.machine.checkpoints();
    std::size_t first = 0;
    while (first < writes.size() && writes[first].code != 0x00) ++first;
    ASSERT_LT(first + 2, writes.size());
    EXPECT_EQ(writes[first + 1].code, 0xDE);
    EXPECT_EQ(writes[first + 2].code, 0xDE);  // once more with the clock read
    std::size_t first_round = first + 3;
    while (first_round < writes.size() && writes[first_round].code != 0xFF) ++first_round;
    const std::size_t rounds = (writes.size() - first_round) / 2;
    EXPECT_GE(rounds, 4u);
    // Each round: the low error tone, then one beep.
    EXPECT_GE(seen.low_tones, static_cast<int>(rounds));
    EXPECT_LE(seen.low_tones, static_cast<int>(rounds) + 1);
    EXPECT_EQ(seen.beeps, seen.low_tones);
    for (std::size_t i = first_round; i + 1 < writes.size(); i += 2) {
        EXPECT_EQ(writes[i].code, 0xFF);
        EXPECT_EQ(writes[i + 1].code, 0xDE);
    }
    // The number stays readable for about a second before the next round blanks it.
    const std::uint64_t shown_ns = writes[first_round + 2].t_ns - writes[first_round + 1].t_ns;
    EXPECT_GE(shown_ns, 900 * sim::NS_PER_MS);
    EXPECT_LE(shown_ns, 1500 * sim::NS_PER_MS);
}

TEST(FatalError, on_the_exit_path_gives_back_the_masks_nmi_and_critical_error_vector) {
    TestMachine t;
    t.program.run.options |= OPT_EXIT | OPT_P;
    const FarPointer dos_vector = t.machine.interrupts().vector(0x24);
    std::size_t from = 0;
    const sim::RunEnd end = t.run([&](Program& p) {
        set_critical_error_handler(p, true);
        enter_flat_mode(p);
        p.run.state |= RS_FLAT;
        // As platform initialization leaves them.
        p.run.saved_master_mask = 0xB8;
        p.run.saved_slave_mask = 0x8F;
        p.hw.out8(0x21, 0xFF);
        p.hw.out8(0xA1, 0xFF);
        p.hw.out8(0x70, 0x80);
        p.run.state |= RS_IRQ_MASKED | RS_PLATFORM_INIT;
        from = t.machine.checkpoints().size();
        fatal_error(p, -33);
    });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 223);
    EXPECT_EQ(t.machine.pic().master_mask(), 0xB8);
    EXPECT_EQ(t.machine.pic().slave_mask(), 0x8F);
    EXPECT_TRUE(t.machine.nmi_enabled());
    EXPECT_FALSE(t.machine.flat());
    EXPECT_EQ(t.machine.interrupts().vector(0x24), dos_vector);
    // /P: no box and no key, only the port.
    EXPECT_TRUE(t.machine.typist().keys_pressed().empty());
    ASSERT_EQ(t.machine.checkpoints().size(), from + 1);
    EXPECT_EQ(t.machine.checkpoints()[from].code, 0xDF);
}

TEST(FatalError, without_a_display_ends_with_the_port_and_the_exit_code_alone) {
    sim::MachineConfig config;
    config.video = sim::VideoAdapter::none;
    TestMachine t(config);
    const sim::RunEnd end = t.run([&](Program& p) { fail_at(p, 0, -49); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 207);
    EXPECT_TRUE(t.machine.typist().keys_pressed().empty());
}

TEST(ShowErrorBox, chooses_the_message_from_fault_table_override_or_number) {
    const std::string long_platform_text(75, 'x');
    const struct {
        ErrorNumber number;
        const char* override_text;
        RunState state;
        std::string shown;
    } cases[] = {
        {-7, nullptr, 0, "File Open failed on PLATFORM.BIN"},
        {-7, "", 0, "File Open failed on PLATFORM.BIN"},
        {-2, "NEW.BAK already exists (rename or delete it)", 0,
         "NEW.BAK already exists (rename or delete it)"},
        {-39, long_platform_text.c_str(), 0, long_platform_text},
        // A number outside the table shows itself; an override cannot replace it.
        {1, nullptr, 0, "Undefined error number 1"},
        {-50, "not shown", 0, "Undefined error number -50"},
        {-34, "not shown", RS_WRITE_FAULT, "Write to flash memory failed at 12:ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TestMachine t;
        t.program.run.fault_segment = 0x12;
        t.program.run.fault_offset = 0xABC;
        const sim::RunEnd end = t.run([&](Program& p) {
            p.run.state |= c.state;
            setup_status_screen(p);
            EXPECT_EQ(show_error_box(p, c.number, c.override_text), c.number);
        });
        ASSERT_EQ(end.how, How::returned) << end.message;
        EXPECT_TRUE(shows(t.machine.vga().screen_lines(), c.shown));
        EXPECT_FALSE(shows(t.machine.vga().screen_lines(), "not shown"));
        // The box is as wide as its longest line plus a blank each side, 23 at least.
        const int width = std::max(23, static_cast<int>(c.shown.size()) + 2);
        EXPECT_EQ(red_cells_on_row_of(t.machine, c.shown), width + 2);
    }
}

TEST(ShowErrorBox, cuts_a_message_that_would_run_off_the_screen) {
    TestMachine t;
    const std::string name(120, 'N');
    const std::string text = name + " already exists (rename or delete it)";
    const sim::RunEnd end = t.run([&](Program& p) {
        setup_status_screen(p);
        show_error_box(p, -2, text.c_str());
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(std::string(t.program.run.fatal.message_text.data()), name.substr(0, 75));
    EXPECT_EQ(t.program.run.fatal.error_box.width, 77);
    // Frame from column 0 to 78, the shadow in the last column.
    EXPECT_EQ(red_cells_on_row_of(t.machine, name.substr(0, 75)), 79);
    EXPECT_EQ(t.program.run.fatal.error_box.column, 1);
}

TEST(ShowErrorBox, number_zero_draws_nothing_and_closing_twice_is_harmless) {
    TestMachine t;
    std::vector<std::string> before;
    const sim::RunEnd end = t.run([&](Program& p) {
        setup_status_screen(p);
        before = t.machine.vga().screen_lines();
        EXPECT_EQ(show_error_box(p, 0), 0);
        EXPECT_EQ(p.run.fatal.error_box.width, 0);
        close_error_box(p);
        show_error_box(p, -7);
        close_error_box(p);
        close_error_box(p);
    });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(t.machine.vga().screen_lines(), before);
    EXPECT_EQ(t.program.run.fatal.error_box.width, 0);
}

}  // namespace
}  // namespace kerfly
