// The run sequence as far as it is built, the last phases that clear CMOS, and the ways
// finish_run leaves the machine.
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/finish.h"
#include "console/screen.h"
#include "machine/memory.h"
#include "machine/services.h"
#include "sim/bios/video_bios.h"
#include "sim/board/keys.h"
#include "sim/board/pic.h"
#include "sim/board/rtc.h"
#include "sim/board/vga.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_file_bytes;
using How = sim::RunEnd::How;

struct ScreenAtKey : sim::MachineEvents {
    explicit ScreenAtKey(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~ScreenAtKey() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        screens.push_back(machine.vga().screen_lines());
    }
    sim::Machine& machine;
    std::vector<std::vector<std::string>> screens;
};

bool shows(const std::vector<std::string>& screen, const std::string& text) {
    for (const std::string& line : screen) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// From the given write on: entering flat mode posts its own progress codes first.
std::vector<int> codes(const sim::Machine& m, std::size_t from = 0) {
    std::vector<int> out;
    for (std::size_t i = from; i < m.checkpoints().size(); ++i)
        out.push_back(m.checkpoints()[i].code);
    return out;
}

// The folder is drive C:, with nothing else on it.
sim::MachineConfig on_disk(const TemporaryFolder& disk, std::vector<std::string> arguments = {}) {
    sim::MachineConfig c;
    c.disk_dir = disk.path();
    c.drive_files.clear();
    c.arguments = std::move(arguments);
    return c;
}

TEST(RunFlashUpdate, without_a_platform_file_shows_error_seven_and_exits_with_249) {
    TemporaryFolder disk;
    TestMachine t(on_disk(disk));
    ScreenAtKey seen(t.machine);
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 249);
    EXPECT_EQ(codes(t.machine), (std::vector<int>{0x01, 0x01, 0x00, 0x00, 0xF9, 0xF9}));
    ASSERT_EQ(seen.screens.size(), 1u);
    EXPECT_TRUE(shows(seen.screens[0], " VantrelKerfly Error "));
    EXPECT_TRUE(shows(seen.screens[0], "File Open failed on PLATFORM.BIN"));
    EXPECT_TRUE(shows(seen.screens[0], "PRESS ANY KEY TO EXIT"));
    // Back to DOS on a cleared mode-3 screen.
    EXPECT_EQ(t.machine.video_bios().mode(), 3);
    EXPECT_FALSE(shows(t.machine.vga().screen_lines(), "PRESS ANY KEY TO EXIT"));
}

TEST(RunFlashUpdate, under_p_reports_error_seven_on_the_port_alone) {
    TemporaryFolder disk;
    TestMachine t(on_disk(disk, {"/P"}));
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 249);
    EXPECT_EQ(codes(t.machine), (std::vector<int>{0x01, 0x00, 0xF9}));
    EXPECT_TRUE(t.machine.typist().keys_pressed().empty());
}

TEST(RunFlashUpdate, on_dos_2_ignores_the_switches_and_reads_the_key_from_the_controller) {
    TemporaryFolder disk;
    sim::MachineConfig config = on_disk(disk, {"/P"});
    config.dos_major = 2;
    config.dos_minor = 11;
    TestMachine t(config);
    ScreenAtKey seen(t.machine);
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 249);
    EXPECT_EQ(codes(t.machine), (std::vector<int>{0x01, 0x01, 0x00, 0x00, 0xF9, 0xF9}));
    ASSERT_EQ(seen.screens.size(), 1u);
    EXPECT_TRUE(shows(seen.screens[0], "File Open failed on PLATFORM.BIN"));
    EXPECT_EQ(t.program.run.update_mode, '3');
}

TEST(RunFlashUpdate, brings_the_screen_up_early_when_a_switch_asks_for_it) {
    TemporaryFolder disk;
    TestMachine t(on_disk(disk, {"/V"}));
    ScreenAtKey seen(t.machine);
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 249);
    EXPECT_EQ(codes(t.machine), (std::vector<int>{0x01, 0x01, 0x00, 0x00, 0x02, 0x02, 0xF9, 0xF9}));
    ASSERT_EQ(seen.screens.size(), 1u);
    EXPECT_TRUE(shows(seen.screens[0], "File Open failed on PLATFORM.BIN"));
}

TEST(RunFlashUpdate, with_a_module_and_an_image_flashes_the_part_and_restarts) {
    TemporaryFolder disk;
    tools::ModuleBuilder builder;
    builder.id_addresses(0xFFFC0000, 0xFFFC0001);
    const std::vector<std::uint8_t> module = builder.build();
    write_file_bytes(disk / "PLATFORM.BIN", std::string(module.begin(), module.end()));
    write_file_bytes(disk / "BIOS.ROM", std::string(0x40000, '\xFF'));
    sim::MachineConfig config = on_disk(disk, {"BIOS.ROM"});
    config.flash.at(0).write_enable = sim::BoardLine::on;  // the module opens nothing
    TestMachine t(config);
    ScreenAtKey seen(t.machine);
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::reset) << end.message;
    EXPECT_EQ(t.program.run.fatal_error_number, 0);
    ASSERT_EQ(seen.screens.size(), 1u);
    EXPECT_TRUE(shows(seen.screens[0], "Flash memory has been successfully programmed"));
    EXPECT_EQ(t.machine.flash_sockets().at(0)->part().cells(),
              std::vector<std::uint8_t>(0x40000, 0xFF));
}

TEST(RunFlashUpdate, a_clock_stuck_in_its_update_ends_the_run_before_the_module) {
    TemporaryFolder disk;
    sim::MachineConfig config = on_disk(disk);
    config.rtc = sim::RtcCondition::stopped;
    TestMachine t(config);
    const sim::RunEnd end = t.run([](Program& p) { run_flash_update(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 256 - 49);
    EXPECT_EQ(codes(t.machine), (std::vector<int>{0x01, 0x01, 0x00, 0x00, 0xCF, 0xCF}));
}

// What finish_run leaves: how the machine ended, what the box said, and the port.
struct FinishCase {
    const char* name;
    RunOptions options;
    How how;
    const char* box_text;  // nullptr: no key wait
    const char* title;
    std::vector<int> codes;
};

TEST(FinishRun, restarts_or_returns_to_dos_as_the_options_say) {
    const FinishCase cases[] = {
        {"restart",
         0,
         How::reset,
         "PRESS ANY KEY TO RESTART THE SYSTEM",
         "Ready to restart the system",
         {0x1E, 0x1E, 0xFF, 0xFF}},
        {"/EXIT",
         OPT_EXIT,
         How::exit,
         "Flash memory has been successfully programmed",
         "Ready to exit",
         {0x1E, 0x1E, 0xFF, 0xFF, 0x1F, 0x1F}},
        {"/RO",
         OPT_RO | OPT_EXIT,
         How::exit,
         "Flash memory has been written to a file",
         "BIOS in flash memory is saved to a file.  Ready to exit",
         {0x1E, 0x1E, 0xFF, 0xFF, 0x1F, 0x1F}},
        {"/MFG", OPT_MFG, How::reset, nullptr, nullptr, {0x1E, 0x1E, 0xFF, 0xFF}},
        {"/P", OPT_P, How::reset, nullptr, nullptr, {0x1E, 0xFF}},
    };
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        ScreenAtKey seen(t.machine);
        t.program.run.options |= c.options;
        std::size_t from = 0;
        const sim::RunEnd end = t.run([&](Program& p) {
            if ((p.run.options & OPT_P) == 0) setup_status_screen(p);
            enter_flat_mode(p);
            p.run.state |= RS_FLAT;
            from = t.machine.checkpoints().size();
            finish_run(p);
        });
        EXPECT_EQ(end.how, c.how) << end.message;
        if (c.how == How::exit) {
            EXPECT_EQ(end.code, 0);
            EXPECT_FALSE(t.machine.flat());
            EXPECT_TRUE(t.machine.nmi_enabled());
        } else {
            EXPECT_EQ(t.machine.rtc().cmos_bytes()[0x0F], 0x01);
        }
        EXPECT_EQ(codes(t.machine, from), c.codes);
        if (c.box_text == nullptr) {
            EXPECT_TRUE(seen.screens.empty());
            continue;
        }
        ASSERT_EQ(seen.screens.size(), 1u);
        EXPECT_TRUE(shows(seen.screens[0], c.box_text));
        EXPECT_EQ(seen.screens[0][24].rfind(c.title, 0), 0u) << seen.screens[0][24];
    }
}

// The interrupt-controller mask at the moment of the key checkpoint.
struct MaskAtKeyCheckpoint : sim::MachineEvents {
    explicit MaskAtKeyCheckpoint(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~MaskAtKeyCheckpoint() override { machine.set_events(nullptr); }
    void port80(std::uint64_t, std::uint8_t code) override {
        if (code == 0xFF) master_mask = machine.pic().master_mask();
    }
    sim::Machine& machine;
    std::uint8_t master_mask = 0;
};

TEST(FinishRun, on_the_exit_path_gives_back_the_saved_masks_and_opens_the_keyboard_for_remote) {
    TestMachine t;
    MaskAtKeyCheckpoint seen(t.machine);
    t.program.run.options |= OPT_EXIT | OPT_REMOTE | OPT_P;
    const sim::RunEnd end = t.run([&](Program& p) {
        enter_flat_mode(p);
        p.run.state |= RS_FLAT;
        // As platform initialization leaves them under /remote.
        p.run.saved_master_mask = 0xB8;
        p.run.saved_slave_mask = 0x8F;
        p.hw.out8(0x21, 0xE7);
        p.hw.out8(0xA1, 0xFF);
        p.run.state |= RS_IRQ_MASKED | RS_PLATFORM_INIT;
        finish_run(p);
    });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(seen.master_mask, 0xE5);  // line 1, the keyboard, opened for the console
    EXPECT_EQ(t.machine.pic().master_mask(), 0xB8);
    EXPECT_EQ(t.machine.pic().slave_mask(), 0x8F);
    EXPECT_TRUE(t.machine.nmi_enabled());
}

TEST(CmosClearing, c_breaks_only_the_checksum_and_cz_zeroes_the_rest) {
    const struct {
        const char* name;
        RunOptions options;
        std::uint8_t zero_all;
    } cases[] = {{"none", 0, 0}, {"/C", OPT_C, 0}, {"/CZ", OPT_C, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        t.program.run.options |= c.options | OPT_P;
        t.program.run.zero_all_cmos = c.zero_all;
        for (int i = 0x0E; i < 0x80; ++i) write_cmos(t.machine, static_cast<std::uint8_t>(i), 0x5A);
        const sim::RunEnd end = t.run([](Program& p) {
            clear_all_cmos(p);
            clear_cmos_checksum(p);
            finish_run(p);
        });
        EXPECT_EQ(end.how, How::reset) << end.message;
        const auto cmos = t.machine.rtc().cmos_bytes();
        for (int i = 0x0E; i < 0x80; ++i) {
            std::uint8_t expected = c.zero_all ? 0x00 : 0x5A;
            if (i == 0x0F) expected = 0x01;  // the shutdown byte of the restart
            if (c.options & OPT_C) {
                if (i == 0x2E) expected = 0xDE;
                if (i == 0x2F) expected = 0xAD;
            }
            EXPECT_EQ(cmos[i], expected) << std::hex << i;
        }
    }
}

}  // namespace
}  // namespace kerfly
