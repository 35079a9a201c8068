// Whole updates on a simulated board: the switches that change how a run flashes and
// ends, retries, faults of the part while it is being rewritten, and power lost half way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/board/rtc.h"
#include "sim/board/vga.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using tools::ImageBuilder;
using tools::ModuleBuilder;
using tools::SysBlock;
using How = sim::RunEnd::How;

// 256 KB, so the part ends at 4 GB when it starts at 0xFFFC0000, the address the board module and
// the block below use.
constexpr std::uint32_t SIZE = 0x40000;
constexpr const char* SUCCESS = "Flash memory has been successfully programmed";
constexpr const char* CRISIS = "RESTART SYSTEM WITH CRISIS DISKETTE";

std::vector<std::uint8_t> image(const std::string& date, std::uint32_t size = SIZE) {
    SysBlock sys;
    sys.offset = size - 0x2000;
    sys.date = date;
    sys.part_number = "KR1-A100";
    sys.extended_start = 0x10;
    return ImageBuilder::typical(size)
        .sys(sys)
        .bytes(0x100, std::vector<std::uint8_t>(0x400, date[1] == '1' ? 0x5A : 0xC3))
        .build();
}

// Reads the part's IDs where the part is; /A takes its default IDs, the part's own.
ModuleBuilder board_module() {
    ModuleBuilder m;
    m.id_addresses(0xFFFC0000, 0xFFFC0001).default_ids(0x01, 0xB0);
    return m;
}

// Records what the tests ask about after a run: the screen at each key event, and the name and bus
// cycle of each flash command. It registers itself with the machine and takes itself off again
// when destroyed, so it must be destroyed before the machine.
struct Seen : sim::MachineEvents {
    explicit Seen(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~Seen() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        screens.push_back(machine.vga().screen_lines());
    }
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        // The two lists grow together: entry i of cycles belongs to entry i of commands, which
        // cycle_of relies on.
        commands.emplace_back(c.command);
        cycles.push_back(machine.flash_sockets().at(0)->bus_cycles());
    }
    // On a screen a key wait saw, or on the screen as it stands now.
    bool shown(const std::string& text) const {
        // The present screen is added to a copy of the recorded ones, since a run that ends in the
        // alarm may show its last text without a key event. The text must lie within one screen
        // line; a message broken over two lines is not found.
        std::vector<std::vector<std::string>> all = screens;
        all.push_back(machine.vga().screen_lines());
        return std::any_of(all.begin(), all.end(), [&](const auto& screen) {
            return std::any_of(screen.begin(), screen.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        });
    }
    // The bus cycle of the nth command of this kind, 0 when there were fewer.
    std::uint64_t cycle_of(const std::string& command, std::size_t nth) const {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // nth counts from 0 and goes down only on a matching command, because && skips the
            // decrement otherwise. With nth 2, the matches see 2, 1 and 0, and the third one is
            // returned.
            if (commands[i] == command && nth-- == 0) return cycles[i];
        }
        return 0;
    }
    sim::Machine& machine;
    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> commands;
    std::vector<std::uint64_t> cycles;
};

// An alarm sounds until the power goes: a few rounds of it are plenty.
void alarm_for_a_while(sim::MachineConfig& c) {
    // A run that reaches the alarm then ends as How::time_limit, which is how the tests below
    // recognise it.
    c.time_limit_s = 40;
}

struct Update {
    Update(std::vector<std::string> switches,
           const std::function<void(sim::MachineConfig&)>& adjust = {},
           const ModuleBuilder& module = board_module())
        : Update(std::move(switches), adjust, module, image("12/16/26"), image("01/05/27")) {}
    // The part holding `in_part`, the new image `new_image`.
    Update(std::vector<std::string> switches,
           const std::function<void(sim::MachineConfig&)>& adjust, const ModuleBuilder& module,
           std::vector<std::uint8_t> in_part, std::vector<std::uint8_t> new_image)
        : running(std::move(in_part)), fresh(std::move(new_image)) {
        sim::MachineConfig c = testing::board_with_image(folder, module, running, "NEW.ROM", fresh,
                                                         std::move(switches));
        if (adjust) adjust(c);
        t = std::make_unique<TestMachine>(c);
        seen = std::make_unique<Seen>(t->machine);
    }
    sim::RunEnd run() {
        return testing::traced_run(*t, [](Program& p) { run_flash_update(p); });
    }
    ErrorNumber error() const { return t->program.run.fatal_error_number; }
    const std::vector<std::uint8_t>& part() {
        return t->machine.flash_sockets().at(0)->part().cells();
    }
    // Checkpoints posted with the code; each writes port 0x80 twice (no test uses /P).
    int posted(int code) const {
        int writes = 0;
        for (const auto& w : t->machine.checkpoints()) writes += w.code == code;
        return writes / 2;
    }
    std::uint8_t cmos(std::size_t index) { return t->machine.rtc().cmos_bytes()[index]; }

    TemporaryFolder folder;
    std::vector<std::uint8_t> running;
    std::vector<std::uint8_t> fresh;
    std::unique_ptr<TestMachine> t;
    std::unique_ptr<Seen> seen;
};

// Each row gives the switches, how the machine ends, a text that must be on screen and checkpoints
// in order. A null box means that no key wait may happen. Whatever the switches, the part must end
// equal to the fresh image with no error.
TEST(UpdateRun, switches_change_how_the_update_runs_and_ends_but_never_what_is_written) {
    const struct {
        std::vector<std::string> switches;
        How how;
        const char* box;
        std::vector<int> codes;  // posted, in this order
    } cases[] = {
        {{},
         How::reset,
         "PRESS ANY KEY TO RESTART THE SYSTEM",
         {0x16, 0x17, 0x18, 0x19, 0x1D, 0x1E, 0xFF}},
        {{"/V"}, How::reset, SUCCESS, {0x18, 0x19, 0x1A, 0x1B, 0x1D}},
        {{"/EXIT"}, How::exit, "PRESS ANY KEY TO EXIT", {0x1D, 0x1E, 0xFF, 0x1F}},
        {{"/P"}, How::reset, nullptr, {0x16, 0x17, 0x18, 0x19, 0x1D, 0x1E, 0xFF}},
        {{"/MFG"}, How::reset, nullptr, {0x1D, 0x1E, 0xFF}},
        {{"/A"}, How::reset, SUCCESS, {0x0F, 0x1D}},
        {{"/SE"}, How::reset, SUCCESS, {0x0F, 0x1D}},
        {{"/Z"}, How::reset, SUCCESS, {0x16, 0x18, 0x1D}},
        {{"/C"}, How::reset, SUCCESS, {0x1D}},
        {{"/CZ"}, How::reset, SUCCESS, {0x1D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? "none" : c.switches.front());
        Update u(c.switches);
        const sim::RunEnd end = u.run();
        EXPECT_EQ(end.how, c.how) << end.message;
        EXPECT_EQ(u.error(), 0);
        EXPECT_EQ(u.part(), u.fresh);
        if (c.switches == std::vector<std::string>{"/CZ"}) {
            EXPECT_EQ(u.cmos(0x10), 0x00);
        }
        if (c.box != nullptr) {
            EXPECT_TRUE(u.seen->shown(c.box));
        }
        // /P keeps the screen off and /MFG skips the last key wait: no key is waited for.
        if (c.box == nullptr) {
            EXPECT_TRUE(u.seen->screens.empty());
        }
        const std::vector<int> codes = testing::posted_codes(u.t->machine);
        auto at = codes.begin();
        for (const int code : c.codes) {
            // Other codes may stand between the expected ones; only the order counts. The search
            // resumes at the last match itself, not behind it, so a code listed twice in a row
            // would be satisfied by a single post.
            at = std::find(at, codes.end(), code);
            ASSERT_NE(at, codes.end()) << std::hex << code;
        }
        const bool c_switch = c.switches == std::vector<std::string>{"/C"} ||
                              c.switches == std::vector<std::string>{"/CZ"};
        // Compared both ways: 0xDE 0xAD must be in the CMOS checksum bytes after /C and /CZ, and
        // must not be there after any other row.
        EXPECT_EQ(u.cmos(0x2E) == 0xDE && u.cmos(0x2F) == 0xAD, c_switch);
        if (c.how == How::reset) {
            // 0x0F is the AT's shutdown status byte. It is checked only where the run restarts the
            // machine, so the /EXIT row is left out.
            EXPECT_EQ(u.cmos(0x0F), 0x01);
        }
    }
}

TEST(UpdateRun, compat_mode_with_a_block_for_an_unknown_part_is_refused_before_any_write) {
    ModuleBuilder module = board_module();
    // One block covers the whole part, but its IDs 0x12 and 0x34 match no supported part, so the
    // lookup fails with -21.
    module.blocks({{.size = SIZE,
                    .image_offset = 0,
                    .flash_address = 0xFFFC0000,
                    .maker_id = 0x12,
                    .part_id = 0x34,
                    .attributes = 0x0022}});
    Update u({"/SO=COMPAT"}, {}, module);
    u.run();
    EXPECT_EQ(u.error(), -21);
    // Still the old image, byte for byte: the refusal came before the first erase.
    EXPECT_EQ(u.part(), u.running);
    EXPECT_TRUE(u.seen->shown("Part ID not found in table of supported parts"));
}

TEST(UpdateRun, the_retry_keyword_programs_the_plan_once_more_per_retry) {
    Update with({"/R2", "/DEBUG", "R"});
    with.run();
    EXPECT_EQ(with.error(), 0);
    // The first pass and the two retries of /R2 each post 0x16 once.
    EXPECT_EQ(with.posted(0x16), 3);
    EXPECT_EQ(with.part(), with.fresh);

    // With no retry count the same keyword leaves error 1 and ends in the alarm, so this run needs
    // the time limit to finish.
    Update without({"/DEBUG", "R"}, alarm_for_a_while);
    EXPECT_EQ(without.run().how, How::time_limit);  // the alarm
    EXPECT_EQ(without.error(), 1);
    EXPECT_TRUE(without.seen->shown(CRISIS));
}

TEST(UpdateRun, a_transient_fault_is_healed_by_a_retry_pass_and_fatal_without_one) {
    // The part's first erase runs to its maximum time and leaves the cells as they
    // were; the second pass erases and programs it all again.
    const auto transient = [](sim::MachineConfig& m) {
        alarm_for_a_while(m);
        m.flash.at(0).part = "PMC Pm29F/LV002T";
        // Only one operation fails. A second pass therefore meets a healthy part, and a run
        // without /R stops at the first failure.
        m.flash.at(0).transient_failures = 1;
    };
    Update healed({"/R1"}, transient);
    EXPECT_EQ(healed.run().how, How::reset);
    EXPECT_EQ(healed.error(), 0);
    // The failed pass and the one that healed it.
    EXPECT_EQ(healed.posted(0x16), 2);
    EXPECT_EQ(healed.part(), healed.fresh);
    EXPECT_TRUE(healed.seen->shown(SUCCESS));

    Update fatal({}, transient);
    EXPECT_EQ(fatal.run().how, How::time_limit);
    EXPECT_EQ(fatal.error(), -35);
    EXPECT_TRUE(fatal.seen->shown(CRISIS));
    EXPECT_FALSE(fatal.seen->shown(SUCCESS));
}

TEST(UpdateRun, a_bit_that_does_not_hold_its_charge_is_caught_after_programming) {
    // It passes the part's own completion check and fades soon after: /V sees it, and
    // without /V the comparison after the pass does.
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{"/V"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(switches.size());
        Update u(switches, [](sim::MachineConfig& m) {
            alarm_for_a_while(m);
            // The fresh image has 0x5A at 0x100, where bit 0x04 is 0. In flash a 0 is the
            // programmed, charged state, so this bit has a charge to lose; losing it would turn
            // 0x5A into 0x5E. A mask on a bit that the image leaves at 1 would test nothing.
            m.flash.at(0).weak_bits = {{.offset = 0x100, .mask = 0x04}};
        });
        EXPECT_EQ(u.run().how, How::time_limit);
        EXPECT_EQ(u.error(), -33);
        EXPECT_TRUE(u.seen->shown("Data written to flash does not match BIOS ROM image"));
        EXPECT_TRUE(u.seen->shown(CRISIS));
        // 0x1A is posted only with /V, which shows that the two rounds reach the same error -33 by
        // different checks.
        EXPECT_EQ(u.posted(0x1A) > 0, !switches.empty());
    }
}

TEST(UpdateRun, a_part_that_fails_while_being_rewritten_ends_in_the_alarm_never_in_success) {
    const struct {
        const char* name;
        std::function<void(sim::FlashConfig&)> fault;
        ErrorNumber error;
        std::optional<std::uint64_t> clock_dies_ms;
    } cases[] = {
        {"stuck bit",
         [](sim::FlashConfig& f) {
             f.stuck_bits = {{0x20000, 0x01, 0}};
         },
         -35,
         {}},
        {"program never completes",
         [](sim::FlashConfig& f) { f.program_never_completes = true; },
         -34,
         {}},
        {"erase never completes",
         [](sim::FlashConfig& f) { f.erase_never_completes = true; },
         -35,
         {}},
        // The clock dies during the first erase (from about 0.3 s): no time-out is seen to
        // expire, so only the flash timers' own count of time ends the wait.
        {"erase never completes, the clock dying mid-run",
         [](sim::FlashConfig& f) { f.erase_never_completes = true; }, -35, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Update u({}, [&](sim::MachineConfig& m) {
            alarm_for_a_while(m);
            c.fault(m.flash.at(0));
            m.rtc_stops_after_ms = c.clock_dies_ms;
        });
        const sim::RunEnd end = u.run();
        EXPECT_EQ(end.how, How::time_limit) << end.message;
        EXPECT_EQ(u.error(), c.error);
        EXPECT_TRUE(u.seen->shown(CRISIS));
        EXPECT_TRUE(u.seen->shown("Write to flash memory failed at"));
        EXPECT_FALSE(u.seen->shown(SUCCESS));
        EXPECT_TRUE(u.t->program.run.state & RS_PROGRAMMING);
    }
}

TEST(UpdateRun, power_lost_in_the_erase_or_the_programming_is_mended_by_running_again) {
    // A first run finds where the erase and the programming happen on the bus.
    Update dry({});
    // The cycles found here are used to cut the power in later runs. That works because the same
    // images and switches drive the bus in the same way each time.
    dry.run();
    ASSERT_EQ(dry.part(), dry.fresh);
    const std::uint64_t erase = dry.seen->cycle_of("erase", 0);
    // Counting from 0, this is the 100001st program command, well inside a part of 262144 cells,
    // so much is written and much is still missing. The assertions below catch a count that was
    // never reached, for which cycle_of gives 0.
    const std::uint64_t program = dry.seen->cycle_of("program", 100000);
    ASSERT_NE(erase, 0u);
    ASSERT_NE(program, 0u);
    for (const std::uint64_t cut : {erase + 200, program + 2}) {
        SCOPED_TRACE(cut);
        Update u({}, [&](sim::MachineConfig& m) { m.flash.at(0).power_loss_cycle = cut; });
        EXPECT_EQ(u.run().how, How::power_loss);
        const std::vector<std::uint8_t> left = u.part();
        // Neither image: the cut really fell between the start and the end of the rewrite.
        EXPECT_NE(left, u.running);
        EXPECT_NE(left, u.fresh);
        // Power back: the same machine, its part as the failure left it, the same image.
        testing::write_file_bytes(u.folder / "left.bin", std::string(left.begin(), left.end()));
        Update again({}, [&](sim::MachineConfig& m) {
            // Replaces the running image that the constructor would put in the part. The file
            // lives in the folder of u, which must therefore still exist when this machine is
            // built.
            m.flash.at(0).contents_file = u.folder / "left.bin";
        });
        const sim::RunEnd end = again.run();
        EXPECT_EQ(end.how, How::reset) << end.message;
        EXPECT_EQ(again.part(), again.fresh);
    }
}

TEST(UpdateRun,
     a_part_erased_only_whole_is_updated_on_the_first_run_though_its_first_block_is_blank) {
    // An earlier run failed after its erase: the part's lower 64 KB are blank.
    constexpr std::uint32_t SMALL = 0x20000;
    ModuleBuilder module;
    module.id_addresses(0xFFFE0000, 0xFFFE0001).default_ids(0xBF, 0xB5).rom_size(SMALL);
    module.blocks({{.size = 0x10000,
                    .image_offset = 0,
                    .flash_address = 0xFFFE0000,
                    .attributes = BLOCK_ERASE | BLOCK_PROGRAM},
                   {.size = 0x10000,
                    .image_offset = 0x10000,
                    .flash_address = 0xFFFF0000,
                    .attributes = BLOCK_ERASE | BLOCK_PROGRAM}});
    std::vector<std::uint8_t> half_erased = image("12/16/26", SMALL);
    std::fill_n(half_erased.begin(), 0x10000, 0xFF);
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{}, std::vector<std::string>{"/R1"}}) {
        SCOPED_TRACE(switches.size());
        Update u(
            switches,
            [](sim::MachineConfig& m) {
                alarm_for_a_while(m);
                m.flash.at(0).part = "SST 39SF010";
            },
            module, half_erased, image("01/05/27", SMALL));
        const sim::RunEnd end = u.run();
        EXPECT_EQ(end.how, How::reset) << end.message;
        EXPECT_EQ(u.error(), 0);
        EXPECT_EQ(u.part(), u.fresh);
        EXPECT_TRUE(u.seen->shown(SUCCESS));
    }
}

TEST(UpdateRun, saved_sectors_programmed_back_from_the_save_area_keep_the_current_bytes) {
    // Two sectors are each saved, erased and programmed back from the save area; the
    // rest takes the new image. The erase entries' image offsets are never read.
    const auto block = [](std::uint32_t size, std::uint32_t at, std::uint32_t image_offset,
                          std::uint16_t attributes) {
        return BlockDescriptor{.size = size,
                               .image_offset = image_offset,
                               .flash_address = 0xFFFC0000 + at,
                               .attributes = attributes};
    };
    ModuleBuilder module = board_module();
    std::vector<BlockDescriptor> plan;
    for (const std::uint32_t sector : {0x38000u, 0x3A000u}) {
        plan.push_back(block(0x2000, sector, sector, BLOCK_SAVE));
        plan.push_back(block(0x2000, sector, 0xFFFF0000, BLOCK_ERASE));
        plan.push_back(block(0x2000, sector, SIZE, BLOCK_PROGRAM));
        plan.push_back(block(0x2000, sector, sector, BLOCK_RESTORE));
    }
    plan.push_back(block(0x38000, 0, 0, BLOCK_ERASE | BLOCK_PROGRAM));
    module.blocks(plan);
    Update u({}, alarm_for_a_while, module);
    const sim::RunEnd end = u.run();
    EXPECT_EQ(end.how, How::reset) << end.message;
    EXPECT_EQ(u.error(), 0);
    std::vector<std::uint8_t> expected = u.running;
    std::copy_n(u.fresh.begin(), 0x38000, expected.begin());
    EXPECT_EQ(u.part(), expected);
}

}  // namespace
}  // namespace kerfly
