// The checks before the flash part is touched: the clock, the memory managers, power
// management, the image file and flat mode, on simulated machines with what each case
// has loaded.
#include "environment/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "flash/algorithms.h"
#include "ground/data_layout.h"
#include "ground/pc_ports.h"
#include "ground/platform_module.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "sim/bios/bios.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using How = sim::RunEnd::How;

using Adjust = std::function<void(sim::MachineConfig&)>;

// The DOS requests the program made, as the trace shows them.
struct DosCalls : sim::MachineEvents {
    explicit DosCalls(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~DosCalls() override { machine.set_events(nullptr); }
    void dos_call(std::uint64_t, const std::string& what) override { calls.push_back(what); }
    bool any_starting(const std::string& prefix) const {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.starts_with(prefix); });
    }
    sim::Machine& machine;
    std::vector<std::string> calls;
};

// A machine whose drive C: holds BIOS.ROM, named as the image file of the run.
struct Rig {
    explicit Rig(const Adjust& adjust = {}) : t(config(folder, adjust)), dos(t.machine) {
        testing::write_file_bytes(folder / "BIOS.ROM", std::string(4096, '\xFF'));
        t.program.run.rom_file_name = "BIOS.ROM";
    }
    sim::RunEnd check() { return t.run(check_environment); }
    // Read-only, into the handle the run keeps.
    bool image_opened() const { return dos.any_starting("open BIOS.ROM mode 0 -> " + handle()); }
    bool image_closed() const { return dos.any_starting("close " + handle() + " (C:\\BIOS.ROM)"); }

    TemporaryFolder folder;
    TestMachine t;
    DosCalls dos;

  private:
    std::string handle() const { return std::to_string(t.program.image.rom_file_handle); }
    static sim::MachineConfig config(const TemporaryFolder& folder, const Adjust& adjust) {
        sim::MachineConfig c;
        c.disk_dir = folder.path();
        if (adjust) adjust(c);
        return c;
    }
};

sim::MachineConfig with_clock(sim::RtcCondition condition) {
    sim::MachineConfig c;
    c.rtc = condition;
    return c;
}

TEST(RtcCheck, passes_a_clock_whose_update_flag_clears_and_leaves_register_a_selected) {
    const struct {
        sim::RtcCondition clock;
        bool present;
    } cases[] = {
        {sim::RtcCondition::running, true},
        {sim::RtcCondition::stopped, false},  // the flag never clears
        {sim::RtcCondition::halted, true},    // stands still with the flag clear: intended
        {sim::RtcCondition::absent, false},   // the empty bus reads 0xFF
    };
    for (const auto& c : cases) {
        TestMachine t(with_clock(c.clock));
        EXPECT_EQ(check_rtc_present(t.machine), c.present) << static_cast<int>(c.clock);
        EXPECT_EQ(t.machine.in8(PORT_CMOS_INDEX), 0x8A);
        EXPECT_FALSE(t.machine.nmi_enabled());
    }
}

TEST(RtcCheck, waits_out_an_update_in_progress) {
    TestMachine t;
    t.machine.clock().advance(sim::NS_PER_S - sim::NS_PER_MS);  // flag set until 1 s
    EXPECT_TRUE(check_rtc_present(t.machine));
    EXPECT_GE(t.machine.now(), sim::NS_PER_S);
}

// The check lets a halted clock through; the flash engine must still end every wait on
// it, since no time-out ever expires there.
TEST(RtcCheck, on_a_halted_clock_a_part_that_never_finishes_still_fails_its_write) {
    sim::FlashConfig part;
    part.part = "AMD 29F010";
    part.write_enable = sim::BoardLine::on;
    part.program_never_completes = true;
    sim::MachineConfig config = with_clock(sim::RtcCondition::halted);
    config.flash = {part};
    TestMachine t(config);
    const LinearAddress base = 0u - 128 * 1024;
    constexpr LinearAddress SOURCE = 0x200000;
    std::int16_t result = 0;
    const auto end = t.run([&](Program& p) {
        ASSERT_TRUE(check_rtc_present(p.hw));
        enter_flat_mode(p);
        p.hw.write8(SOURCE, 0x00);
        p.flash.silent_clock_ns = 100 * sim::NS_PER_MS;  // keeps the test short
        result = program_jedec_std(p, base + 0x2000, SOURCE, 1, 1);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(result, FLASH_WRITE_FAILED);
    EXPECT_EQ(t.program.run.fault_offset, base + 0x2000);
}

TEST(Probes, each_answers_for_its_own_manager_only) {
    const struct {
        const char* loaded;
        Adjust adjust;
        bool ems, vcpi, dpmi, xms;
    } cases[] = {
        {"none", {}, false, false, false, false},
        {"EMS", [](sim::MachineConfig& c) { c.ems = true; }, true, false, false, false},
        // Every VCPI server is an EMS driver.
        {"VCPI", [](sim::MachineConfig& c) { c.vcpi = true; }, true, true, false, false},
        {"DPMI", [](sim::MachineConfig& c) { c.dpmi = true; }, false, false, true, false},
        {"XMS", [](sim::MachineConfig& c) { c.xms = true; }, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loaded);
        sim::MachineConfig config;
        if (c.adjust) c.adjust(config);
        TestMachine t(config);
        const auto end = t.run([&](Program& p) {
            EXPECT_EQ(ems_present(p.hw), c.ems);
            EXPECT_EQ(vcpi_present(p.hw), c.vcpi);
            EXPECT_EQ(dpmi_present(p.hw), c.dpmi);
            EXPECT_EQ(xms_present(p.hw), c.xms);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
    }
}

// A driver whose vector was taken away again: raising 67h through 0:0 would run the
// vector table as code, which the machine ends as a crash.
TEST(Probes, a_null_interrupt_67h_vector_counts_as_absent_without_raising_it) {
    TestMachine t([] {
        sim::MachineConfig c;
        c.vcpi = true;
        return c;
    }());
    t.machine.interrupts().set_vector(0x67, {});
    const auto end = t.run([](Program& p) {
        EXPECT_FALSE(ems_present(p.hw));
        EXPECT_FALSE(vcpi_present(p.hw));
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
}

TEST(CheckEnvironment, refuses_memory_managers_and_closes_the_image_file) {
    const struct {
        const char* name;
        Adjust adjust;
        RunOptions options;
        How how;
        int code;
    } cases[] = {
        {"EMS", [](sim::MachineConfig& c) { c.ems = true; }, 0, How::exit, 229},
        {"VCPI", [](sim::MachineConfig& c) { c.vcpi = true; }, 0, How::exit, 229},
        {"DPMI", [](sim::MachineConfig& c) { c.dpmi = true; }, 0, How::exit, 229},
        {"XMS", [](sim::MachineConfig& c) { c.xms = true; }, 0, How::exit, 212},
        {"XMS, /X", [](sim::MachineConfig& c) { c.xms = true; }, OPT_X, How::returned, 0},
        {"EMS, /X", [](sim::MachineConfig& c) { c.ems = true; }, OPT_X, How::exit, 229},
        {"DPMI and XMS, /X",
         [](sim::MachineConfig& c) {
             c.dpmi = true;
             c.xms = true;
         },
         OPT_X, How::exit, 229},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.adjust);
        rig.t.program.run.options |= c.options;
        const auto end = rig.check();
        EXPECT_EQ(end.how, c.how) << end.message;
        EXPECT_TRUE(rig.image_opened());
        if (c.how == How::exit) {
            EXPECT_EQ(end.code, c.code);
            EXPECT_TRUE(rig.image_closed());
            EXPECT_FALSE(rig.t.program.image.rom_file_open);
            EXPECT_FALSE(rig.t.machine.flat());
        } else {
            EXPECT_FALSE(rig.image_closed());
            EXPECT_TRUE(rig.t.machine.flat());
        }
    }
}

TEST(CheckEnvironment, stops_asking_at_the_first_manager_that_answers) {
    Rig rig([](sim::MachineConfig& c) {
        c.ems = true;
        c.dpmi = true;
        c.xms = true;
    });
    EXPECT_EQ(rig.check().code, 229);
    EXPECT_FALSE(rig.dos.any_starting("multiplex"));
}

TEST(CheckEnvironment, on_dos_2_asks_no_manager) {
    Rig rig([](sim::MachineConfig& c) {
        c.dos_major = 2;
        c.dos_minor = 10;
        c.ems = true;
        c.dpmi = true;
        c.xms = true;
    });
    rig.t.program.run.state |= RS_OLD_DOS;
    const auto end = rig.check();
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_FALSE(rig.dos.any_starting("get vector 67h"));
    EXPECT_FALSE(rig.dos.any_starting("multiplex"));
    EXPECT_TRUE(rig.t.machine.flat());
}

TEST(CheckEnvironment, opens_the_image_file_read_only_and_goes_flat) {
    Rig rig;
    const auto end = rig.check();
    ASSERT_EQ(end.how, How::returned) << end.message;
    const Program& p = rig.t.program;
    EXPECT_TRUE(rig.image_opened());
    EXPECT_TRUE(p.image.rom_file_open);
    EXPECT_NE(p.image.rom_file_handle, 0);

    EXPECT_TRUE(p.run.state & RS_FLAT);
    EXPECT_TRUE(rig.t.machine.flat());
    EXPECT_TRUE(rig.t.machine.a20_enabled());
    // Interrupts stay on until the board is initialized.
    EXPECT_TRUE(rig.t.machine.interrupts_enabled());
    const auto& codes = rig.t.machine.checkpoints();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front().code, 0x09);
    EXPECT_EQ(codes.back().code, 0x0A);
}

TEST(CheckEnvironment, a_missing_image_file_ends_with_23_before_any_probe) {
    Rig rig([](sim::MachineConfig& c) { c.ems = true; });
    std::filesystem::remove(rig.folder / "BIOS.ROM");
    const auto end = rig.check();
    EXPECT_EQ(end.how, How::exit);
    EXPECT_EQ(end.code, 233);
    EXPECT_FALSE(rig.t.program.image.rom_file_open);
    EXPECT_FALSE(rig.dos.any_starting("get vector 67h"));
}

// Reading the image back from the part, or only backing the part up, needs no file:
// none is opened, so a refusal has none to close, and a missing one does not matter.
TEST(CheckEnvironment, opens_no_image_file_when_the_run_reads_the_part) {
    const struct {
        const char* name;
        char update_mode;
        RunOptions options;
    } cases[] = {{"update mode 1", '1', 0}, {"/RO", '0', OPT_RO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig refused([](sim::MachineConfig& m) { m.ems = true; });
        refused.t.program.run.update_mode = c.update_mode;
        refused.t.program.run.options |= c.options;
        EXPECT_EQ(refused.check().code, 229);
        EXPECT_FALSE(refused.dos.any_starting("open"));
        EXPECT_FALSE(refused.dos.any_starting("close"));

        Rig passed;
        std::filesystem::remove(passed.folder / "BIOS.ROM");
        passed.t.program.run.update_mode = c.update_mode;
        passed.t.program.run.options |= c.options;
        EXPECT_EQ(passed.check().how, How::returned);
        EXPECT_FALSE(passed.t.program.image.rom_file_open);
    }
}

TEST(CheckEnvironment, leaves_power_management_disabled) {
    const struct {
        const char* name;
        bool apm;
        bool connected_before;  // by a resident driver
        bool enabled_after;
    } cases[] = {
        {"APM BIOS", true, false, false},
        {"already connected", true, true, false},
        {"no APM BIOS", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](sim::MachineConfig& m) { m.apm = c.apm; });
        if (c.connected_before) {
            Registers r;
            r.ax = 0x5301;
            rig.t.machine.interrupt(0x15, r);
            ASSERT_TRUE(rig.t.machine.bios().apm_connected());
        }
        EXPECT_EQ(rig.check().how, How::returned);
        EXPECT_EQ(rig.t.machine.bios().apm_enabled(), c.enabled_after);
        EXPECT_EQ(rig.t.machine.bios().apm_connected(), c.apm);
    }
}

// Without a system-services handler there is nobody to ask: 15h through 0:0 would crash.
TEST(CheckEnvironment, a_null_interrupt_15h_vector_asks_no_power_management) {
    Rig rig;
    rig.t.machine.interrupts().set_vector(0x15, {});
    const auto end = rig.check();
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_FALSE(rig.t.machine.bios().apm_connected());
    EXPECT_TRUE(rig.t.machine.flat());
}

// A platform module built in memory by hand: a version 2.00 header with its option bits
// and one board procedure, platform_check_system, that copies a text into the buffer it
// is handed (without a terminating zero) and returns a result.
constexpr std::uint16_t CHECK_ENTRY = 0x0300;

std::vector<std::uint8_t> check_system_code(const std::string& text, std::uint16_t result) {
    const auto low = [](unsigned v) { return static_cast<std::uint8_t>(v); };
    const auto high = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    constexpr unsigned CODE_LENGTH = 28;
    const unsigned text_at = CHECK_ENTRY + CODE_LENGTH;
    const unsigned length = static_cast<unsigned>(text.size());
    // clang-format off
    std::vector<std::uint8_t> code = {
        0x55,                               // push bp
        0x8B, 0xEC,                         // mov bp, sp
        0x1E,                               // push ds
        0x56,                               // push si
        0x57,                               // push di
        0xC4, 0x7E, 0x06,                   // les di, [bp+6]   ; the buffer
        0x0E,                               // push cs
        0x1F,                               // pop ds
        0xBE, low(text_at), high(text_at),  // mov si, text
        0xB9, low(length), high(length),    // mov cx, length
        0xFC,                               // cld
        0xF3, 0xA4,                         // rep movsb
        0x5F,                               // pop di
        0x5E,                               // pop si
        0x1F,                               // pop ds
        0xB8, low(result), high(result),    // mov ax, result
        0x5D,                               // pop bp
        0xCB,                               // retf
    };
    // clang-format on
    for (const char c : text) code.push_back(static_cast<std::uint8_t>(c));
    return code;
}

void install_module(Program& p, RunOptions module_options, const std::vector<std::uint8_t>& code) {
    Hardware& hw = p.hw;
    p.platform.module_segment =
        static_cast<std::uint16_t>(hw.data_segment() + MODULE_BUFFER_OFFSET / 16);
    p.platform.module_buffer = linear_of(p.platform.module_segment, 0);
    p.platform.loaded = true;
    const std::string version = "2.00";
    for (std::uint32_t i = 0; i < version.size(); ++i)
        hw.write8(p.platform.module_buffer + module_field::VERSION + i, version[i]);
    for (std::uint32_t i = 0; i < 4; ++i)
        hw.write8(p.platform.module_buffer + module_field::MODULE_OPTIONS + i,
                  static_cast<std::uint8_t>(module_options >> (8 * i)));
    hw.write_block(p.platform.module_buffer + CHECK_ENTRY, code);
    p.platform.procedures[static_cast<std::size_t>(Procedure::check_system)] = CHECK_ENTRY;
}

// The buffer starts out as garbage, so a text the board leaves unterminated shows whether
// it was cleared first.
TEST(CheckPlatformSystem, a_refusal_ends_with_39_showing_the_board_text_cut_to_75) {
    const std::string long_text = std::string(70, 'a') + std::string(30, 'b');
    const struct {
        std::string board_text;
        std::string shown;
    } cases[] = {
        {"BIOS.ROM is for board 440BX only", "BIOS.ROM is for board 440BX only"},
        {long_text, long_text.substr(0, 75)},
        {"", "The BIOS ROM file may not be used with this system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TestMachine t;
        const std::vector<std::uint8_t> garbage(CHECK_SYSTEM_BUFFER_SIZE, 0xCC);
        t.machine.write_block(t.data(CHECK_SYSTEM_BUFFER_OFFSET), garbage);
        const auto end = t.run([&](Program& p) {
            if (detect_video(p)) p.run.state |= RS_VIDEO;
            install_module(p, 0, check_system_code(c.board_text, 1));
            check_platform_system(p);
        });
        EXPECT_EQ(end.how, How::exit) << end.message;
        EXPECT_EQ(end.code, 217);
        EXPECT_EQ(std::string(t.program.run.fatal.message_text.data()), c.shown);
    }
}

TEST(CheckPlatformSystem, an_accepting_board_gets_its_options_merged_again) {
    const struct {
        const char* name;
        RunOptions before;
        RunOptions after;
    } cases[] = {
        // COMPAT from the board clears NORMAL, so the part is not programmed as NORMAL.
        {"merged", OPT_SO_NORMAL, OPT_SO_COMPAT | OPT_NOB},
        {"/O keeps the run's own", OPT_SO_NORMAL | OPT_O, OPT_SO_NORMAL | OPT_O},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        t.program.run.options = c.before;
        const auto end = t.run([&](Program& p) {
            enter_flat_mode(p);
            p.run.state |= RS_FLAT;
            install_module(p, OPT_SO_COMPAT | OPT_NOB, check_system_code("fine", 0));
            check_platform_system(p);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(t.program.run.options, c.after);
    }
}

TEST(CheckPlatformSystem, without_the_board_procedure_does_nothing) {
    TestMachine t;
    t.program.run.options = OPT_SO_NORMAL;
    const auto end = t.run(check_platform_system);
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(t.program.run.options, OPT_SO_NORMAL);
}

}  // namespace
}  // namespace kerfly
