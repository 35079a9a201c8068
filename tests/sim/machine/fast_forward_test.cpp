// Skipping idle waits must not change what a run does: whole runs on every board and
// under faults end the same with fast-forward on and off, at virtual times within 1 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/host.h"
#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/board/pit_speaker.h"
#include "sim/board/vga.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

struct FlashWork : sim::MachineEvents {
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        commands.push_back(std::string(c.command) + " " + std::to_string(c.offset) + " " +
                           std::to_string(c.bytes));
    }
    std::vector<std::string> commands;
};

// Everything a user can see of a run, and when it ended.
struct Outcome {
    sim::RunEnd::How how{};
    int status = 0;
    std::vector<int> codes;
    std::vector<std::string> screen;
    std::vector<std::uint32_t> tone_hz;
    std::vector<std::uint64_t> tone_ns;
    std::vector<std::string> commands;
    std::vector<std::vector<std::uint8_t>> parts;
    std::map<std::string, std::string> files;
    std::uint64_t end_ns = 0;
    std::uint64_t skipped_ns = 0;
};

using Adjust = std::function<void(sim::MachineConfig&)>;

struct Case {
    const char* name;
    const char* board;  // "" for the built-in machine
    std::vector<std::string> arguments;
    Adjust adjust;
};

Outcome run(const Case& c, bool fast_forward) {
    TemporaryFolder disk;
    sim::MachineConfig config =
        *c.board == 0 ? sim::built_in_machine(disk.path())
                      : sim::load_machine_config(SOURCE_DIR / "boards" / c.board / "machine.toml");
    config.disk_dir = disk.path();
    config.arguments = c.arguments;
    for (std::size_t i = 0; i < config.flash.size(); ++i) {
        config.flash[i].contents_file = disk / ("PART" + std::to_string(i) + ".BIN");
    }
    config.fast_forward = fast_forward;
    if (c.adjust) c.adjust(config);
    Outcome out;
    {
        testing::TestMachine t(config);
        FlashWork work;
        t.machine.set_events(&work);
        const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
        t.machine.set_events(nullptr);
        t.machine.power_off();
        t.machine.save_state();
        out.how = end.how;
        out.status = app::exit_status(end, t.program);
        out.end_ns = end.t_ns;
        out.codes = testing::posted_codes(t.machine);
        out.screen = t.machine.vga().screen_lines();
        for (const sim::Tone& tone : t.machine.speaker().tones()) {
            out.tone_hz.push_back(tone.hz);
            out.tone_ns.push_back(tone.length_ns);
        }
        out.commands = work.commands;
        for (const auto& socket : t.machine.flash_sockets()) {
            out.parts.push_back(socket->part().cells());
        }
        out.skipped_ns = t.machine.fast_forward().skipped_ns();
    }
    for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
        out.files[entry.path().filename().string()] = testing::read_file_bytes(entry.path());
    }
    return out;
}

void expect_near(std::uint64_t with, std::uint64_t without, const char* what) {
    const double a = static_cast<double>(with), b = static_cast<double>(without);
    EXPECT_LE(std::abs(a - b), 0.01 * b + 1e6) << what << ": " << with << " vs " << without;
}

TEST(FastForward, every_run_ends_as_it_does_without_it) {
    const Adjust crisis = [](sim::MachineConfig& m) {
        m.flash.at(0).erase_never_completes = true;
        m.time_limit_s = 60;
    };
    const Adjust clock_dies = [](sim::MachineConfig& m) { m.rtc_stops_after_ms = 2500; };
    const Adjust clock_stopped = [](sim::MachineConfig& m) { m.rtc = sim::RtcCondition::stopped; };
    const Adjust keys = [](sim::MachineConfig& m) { m.keys = {"Space", "Space", "Esc"}; };
    const std::vector<Case> cases = {
        {"reference update", "", {}, {}},
        {"reference update with backup and /V", "", {"/BU", "/V"}, {}},
        {"read-out", "", {"/RO=OUT.BIN"}, {}},
        {"device list with keys", "", {"/DEV"}, keys},
        {"erase never completes: the alarm", "", {}, crisis},
        {"clock dies mid-update", "", {}, clock_dies},
        {"clock stopped from power-on", "", {}, clock_stopped},
        {"ref010", "ref010", {"/CS"}, {}},
        {"ref_4mb", "ref_4mb", {"/CS"}, {}},
        {"ref_bootblock", "ref_bootblock", {"/CS"}, {}},
        {"ref_dual", "ref_dual", {"/CS"}, {}},
        {"ref_pulse", "ref_pulse", {"/CS"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome with = run(c, true);
        const Outcome without = run(c, false);
        EXPECT_EQ(with.how, without.how);
        EXPECT_EQ(with.status, without.status);
        EXPECT_EQ(with.codes, without.codes);
        EXPECT_EQ(with.screen, without.screen);
        EXPECT_EQ(with.tone_hz, without.tone_hz);
        EXPECT_EQ(with.commands, without.commands);
        EXPECT_TRUE(with.parts == without.parts) << "the parts differ";
        EXPECT_TRUE(with.files == without.files) << "the files differ";
        expect_near(with.end_ns, without.end_ns, "end");
        for (std::size_t i = 0; i < std::min(with.tone_ns.size(), without.tone_ns.size()); ++i) {
            expect_near(with.tone_ns[i], without.tone_ns[i], "tone");
        }
        EXPECT_EQ(without.skipped_ns, 0u);
    }
}

// The same cycle cuts the same command whenever the run is repeated.
TEST(FastForward, a_power_loss_at_a_cycle_cuts_the_same_command_every_time) {
    const Case c{"power lost during the update", "", {}, [](sim::MachineConfig& m) {
                     m.flash.at(0).power_loss_cycle = 200000;
                 }};
    const Outcome first = run(c, true);
    const Outcome second = run(c, true);
    EXPECT_EQ(first.commands, second.commands);
    EXPECT_TRUE(first.parts == second.parts);
    EXPECT_EQ(first.end_ns, second.end_ns);
    EXPECT_GT(first.skipped_ns, 0u);
}

}  // namespace
}  // namespace kerfly
