// Tone lists as the simulated speaker hears them: pitch from the timer divisor, timing
// in 65 ms units made of delay codes.
#include "console/tones.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/board/pit_speaker.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;

constexpr double UNIT_MS = 65.0;

struct Heard {
    std::uint32_t hz;
    double start_units;  // from the start of the list
    double length_units;
};

TEST(PlayTones, each_list_sounds_its_pitches_and_units) {
    const struct {
        const char* name;
        const ToneStep* list;
        std::vector<Heard> heard;
        double total_units;
    } cases[] = {
        {"error_tone", error_tone, {{58, 0, 10}}, 10},
        {"completion_tone", completion_tone, {{1165, 0, 10}}, 10},
        {"tick_tone", tick_tone, {{1165, 0, 1}}, 1},
        {"exit_beeps", exit_beeps, {{1165, 4, 2}, {1165, 10, 2}, {1165, 16, 2}}, 18},
        {"reboot_beeps", reboot_beeps, {{1165, 4, 2}, {1165, 10, 2}}, 12},
        {"alarm_beeps", alarm_beeps, {{1165, 4, 2}}, 6},
    };
    for (const auto& c : cases) {
        TestMachine t;
        const std::uint64_t start_ns = t.machine.now();
        play_tones(t.machine, c.list);
        const double took_ms = static_cast<double>(t.machine.now() - start_ns) / 1e6;
        EXPECT_NEAR(took_ms, c.total_units * UNIT_MS, 0.5) << c.name;

        const std::vector<sim::Tone>& tones = t.machine.speaker().tones();
        ASSERT_EQ(tones.size(), c.heard.size()) << c.name;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            EXPECT_EQ(tones[i].hz, c.heard[i].hz) << c.name << " " << i;
            EXPECT_NEAR(static_cast<double>(tones[i].start_ns - start_ns) / 1e6,
                        c.heard[i].start_units * UNIT_MS, 0.5)
                << c.name << " " << i;
            EXPECT_NEAR(static_cast<double>(tones[i].length_ns) / 1e6,
                        c.heard[i].length_units * UNIT_MS, 0.5)
                << c.name << " " << i;
        }
        EXPECT_EQ(t.machine.in8(0x61) & 0x03, 0) << c.name;  // speaker left off
    }
}

TEST(PlayTones, an_empty_list_touches_nothing) {
    TestMachine t;
    const ToneStep nothing[] = {{1024, 0}, {1024, 5}};
    const std::uint64_t before = t.machine.now();
    play_tones(t.machine, nothing);
    EXPECT_EQ(t.machine.now(), before);
    EXPECT_TRUE(t.machine.speaker().tones().empty());
}

}  // namespace
}  // namespace kerfly
