// Checkpoints: port 0x80, the time line at the end of the status row, and the tick
// once per clock second.
#include "console/checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/screen_cells.h"
#include "sim/board/pit_speaker.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::cell_at;
using testing::TestMachine;

sim::MachineConfig clock_starting_at(const char* start) {
    sim::MachineConfig config;
    config.rtc_start = start;
    return config;
}

std::string time_line(sim::Machine& machine) {
    return machine.vga().screen_lines()[24].substr(68);
}

std::vector<std::uint8_t> port80_codes(sim::Machine& machine) {
    std::vector<std::uint8_t> codes;
    for (const sim::CheckpointWrite& w : machine.checkpoints()) codes.push_back(w.code);
    return codes;
}

TEST(TimeLine, shows_the_clock_and_the_code_in_two_hex_digits) {
    const struct {
        CheckpointCode code;
        const char* text;
    } cases[] = {{0x1E, "14:05:09(1E)"}, {0x0F, "14:05:09( F)"}, {0xF9, "14:05:09(F9)"}};
    for (const auto& c : cases) {
        TestMachine t(clock_starting_at("2026-12-16 14:05:09"));
        t.program.run.state |= RS_SCREEN;
        post_checkpoint(t.program, c.code);
        EXPECT_EQ(time_line(t.machine), c.text);
        EXPECT_EQ(cell_at(t.machine, 68, 24) >> 8, 0x1F);
        EXPECT_EQ(cell_at(t.machine, 67, 24), 0x0720);  // no clearing
        EXPECT_EQ(port80_codes(t.machine), (std::vector<std::uint8_t>{c.code, c.code}));
    }
}

TEST(TimeLine, stays_off_the_screen_until_the_status_screen_is_up) {
    TestMachine t;
    const auto before = t.machine.vga().text_cells();
    post_checkpoint(t.program, 0x01);
    EXPECT_EQ(t.machine.vga().text_cells(), before);
}

// Posts at these offsets from power-on (each after the previous post has returned);
// the clock's second changes on every whole virtual second.
TEST(Tick, at_most_once_per_clock_second_never_on_the_first_and_not_under_s) {
    const struct {
        std::uint64_t wait_ms;
        std::size_t ticks_so_far;
    } steps[] = {
        {0, 0},     // the run's first checkpoint
        {300, 0},   // same second
        {900, 1},   // second 1
        {0, 1},     // same second, right after the tick
        {500, 1},   // still second 1
        {1500, 2},  // second 3: one tick although second 2 passed without a post
        {1000, 3},  // second 4
    };
    for (const bool silent : {false, true}) {
        TestMachine t(clock_starting_at("2026-12-16 08:00:00"));
        if (silent) t.program.run.options |= OPT_S;
        for (const auto& step : steps) {
            t.machine.clock().advance(step.wait_ms * sim::NS_PER_MS);
            post_checkpoint(t.program, 0x10);
            EXPECT_EQ(t.machine.speaker().tones().size(), silent ? 0 : step.ticks_so_far)
                << "after " << step.wait_ms << " ms, /S " << silent;
        }
        for (const sim::Tone& tone : t.machine.speaker().tones()) {
            EXPECT_EQ(tone.hz, 1165u);
            EXPECT_NEAR(static_cast<double>(tone.length_ns), 65e6, 0.1e6);
        }
    }
}

TEST(Checkpoint, under_p_writes_port_80_once_and_reads_no_clock) {
    TestMachine t;
    t.program.run.options |= OPT_P;
    t.program.run.state |= RS_SCREEN;
    const auto screen = t.machine.vga().text_cells();
    t.machine.log_ports(true);
    for (CheckpointCode code : {0x01, 0x02, 0x03}) {
        post_checkpoint(t.program, code);
        t.machine.clock().advance(sim::NS_PER_S);
    }
    EXPECT_EQ(port80_codes(t.machine), (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
    const auto& log = t.machine.port_log();
    EXPECT_TRUE(std::all_of(log.begin(), log.end(),
                            [](const sim::PortAccess& a) { return a.port == 0x80; }));
    EXPECT_TRUE(t.machine.speaker().tones().empty());
    EXPECT_EQ(t.machine.vga().text_cells(), screen);
    EXPECT_EQ(t.program.console.last_seconds, 0xFF);
}

}  // namespace
}  // namespace kerfly
