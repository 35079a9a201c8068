// The dry run against the real thing: on every reference board and on plans the checks
// refuse, the plan's entries, ranges and verdict are what a real run of the same machine
// then does, as its flash commands, its part and its ending show; and the dry run leaves
// the machine's files as they were.
#include "app/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/host.h"
#include "console/checklist.h"
#include "platform/platform_test_support.h"
#include "sim/board/cp437.h"
#include "sim/board/vga.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly::app {
namespace {

using kerfly::testing::TemporaryFolder;
using tools::ImageBuilder;
using tools::ModuleBuilder;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
constexpr std::uint32_t SIZE = 0x40000;
constexpr LinearAddress PART_BASE = 0xFFFC0000;

struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

bool overlaps(const Span& a, const Span& b) {
    return a.begin < b.end && b.begin < a.end;
}

// Whether the spans, taken together, cover s.
bool covered(Span s, std::vector<Span> by) {
    std::sort(by.begin(), by.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (const Span& b : by) {
        if (b.begin > s.begin) break;
        s.begin = std::max(s.begin, b.end);
        if (s.begin >= s.end) return true;
    }
    return s.begin >= s.end;
}

// What a real run of the machine does to its part.
struct RealRun {
    explicit RealRun(const sim::MachineConfig& config) : t(config) {
        struct Seen final : sim::MachineEvents {
            explicit Seen(RealRun& r) : run(r) {}
            void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
                const Span s{c.offset, std::uint64_t{c.offset} + c.bytes};
                if (c.command == "erase" || c.command == "chip-erase") run.erased.push_back(s);
                if (c.command == "program" || c.command == "page-write") {
                    run.programmed.push_back(s);
                }
            }
            // The checklist with its grid, before the last box covers it.
            void board_call(std::uint64_t, const sim::BoardCall& call) override {
                if (call.procedure == "platform_exit") {
                    run.at_exit = run.t.machine.vga().screen_lines();
                }
            }
            RealRun& run;
        } seen(*this);
        before = part();
        t.machine.set_events(&seen);
        const sim::RunEnd end = t.run(program_entry);
        t.machine.set_events(nullptr);
        status = exit_status(end, t.program);
        error = t.program.run.fatal_error_number;
    }
    const std::vector<std::uint8_t>& part() {
        return t.machine.flash_sockets().at(0)->part().cells();
    }

    kerfly::testing::TestMachine t;
    std::vector<std::uint8_t> before;
    std::vector<Span> erased;
    std::vector<Span> programmed;
    std::vector<std::string> at_exit;
    int status = 0;
    ErrorNumber error = 0;
};

std::string utf8(const std::string& cp437) {
    std::string out;
    for (const char c : cp437) out += sim::cp437_to_utf8(static_cast<std::uint8_t>(c));
    return out;
}

// The dry run did nothing but read: at most the ID commands and cycles the part ignored.
void expect_only_reads(const Plan& plan) {
    EXPECT_EQ(plan.cmos_writes, 0u);
    for (const auto& [command, count] : plan.part_commands) {
        const bool read = command.ends_with(" id-entry") || command.ends_with(" id-exit") ||
                          command.ends_with(" unexpected");
        EXPECT_TRUE(read) << command << " x" << count;
    }
}

// A plan that would update against the run that does it.
void expect_run_follows_plan(const Plan& plan, RealRun& real) {
    ASSERT_TRUE(plan.would_update) << plan_text(plan);
    EXPECT_EQ(real.status, 0);
    expect_only_reads(plan);

    std::vector<Span> erases;
    std::vector<Span> writes;  // zero, program, restore
    std::vector<Span> programs;
    bool whole = false;
    for (const PlannedBlock& b : plan.blocks) {
        if (!b.performed || b.taken_by_board) continue;
        ASSERT_TRUE(b.part_offset) << b.entry;
        const Span s{*b.part_offset, std::uint64_t{*b.part_offset} + b.size};
        if (b.steps.erase) erases.push_back(s);
        whole = whole || b.whole_part_erase;
        if (b.steps.zero || b.steps.program || b.steps.restore) writes.push_back(s);
        if (b.steps.program) programs.push_back(s);
    }
    // Every erase the run made is one of the plan's; a block that held anything but
    // erased bytes was erased.
    for (const Span& e : real.erased) {
        EXPECT_TRUE(whole || std::any_of(erases.begin(), erases.end(),
                                         [&](const Span& s) { return overlaps(e, s); }))
            << std::hex << e.begin << "-" << e.end;
    }
    for (const Span& s : erases) {
        const bool blank = std::all_of(real.before.begin() + static_cast<std::ptrdiff_t>(s.begin),
                                       real.before.begin() + static_cast<std::ptrdiff_t>(s.end),
                                       [](std::uint8_t b) { return b == 0xFF; });
        if (blank) continue;
        EXPECT_TRUE(std::any_of(real.erased.begin(), real.erased.end(),
                                [&](const Span& e) { return overlaps(e, s); }))
            << std::hex << s.begin << "-" << s.end;
    }
    for (const Span& w : real.programmed) {
        EXPECT_TRUE(covered(w, writes)) << std::hex << w.begin << "-" << w.end;
    }
    for (const Span& s : programs) {
        EXPECT_TRUE(covered(s, real.programmed)) << std::hex << s.begin << "-" << s.end;
    }
    // What the plan said the program step changes is what changed.
    const std::vector<std::uint8_t>& after = real.part();
    for (const PlannedBlock& b : plan.blocks) {
        if (!b.changes) continue;
        std::uint64_t changed = 0;
        for (std::uint32_t k = 0; k < b.size; ++k) {
            changed += real.before[*b.part_offset + k] != after[*b.part_offset + k];
        }
        EXPECT_EQ(*b.changes, changed) << "entry " << b.entry;
    }
    // The grid the run left on the screen (past the phase's own mark), if it showed one.
    ASSERT_FALSE(real.at_exit.empty());
    const bool drawn = std::any_of(real.at_exit.begin(), real.at_exit.end(), [](const auto& row) {
        return row.find("Flash memory block:") != std::string::npos;
    });
    EXPECT_EQ(plan.grid.empty(), !drawn);
    if (plan.grid.empty()) return;
    for (const std::string& line : plan.grid.back()) {
        const std::string shown = utf8(line.substr(MARK_POSITION + 1));
        EXPECT_TRUE(std::any_of(
            real.at_exit.begin(), real.at_exit.end(),
            [&](const std::string& row) { return row.find(shown) != std::string::npos; }))
            << "[" << shown << "]";
    }
}

// A plan the checks refuse against the run they stop.
void expect_run_refused_as_planned(const Plan& plan, RealRun& real) {
    EXPECT_FALSE(plan.would_update);
    EXPECT_NE(plan.error, 0);
    EXPECT_EQ(plan.error, real.error) << plan_text(plan);
    EXPECT_EQ(plan.status, real.status);
    EXPECT_FALSE(plan.why.empty());
    EXPECT_TRUE(real.erased.empty());
    EXPECT_TRUE(real.programmed.empty());
    EXPECT_EQ(real.part(), real.before);
    expect_only_reads(plan);
}

struct BoardCase {
    const char* board;
    std::vector<std::string> arguments;
    const char* part = "";  // another part in the board's socket
};

sim::MachineConfig board_machine(const BoardCase& c, const TemporaryFolder& disk) {
    sim::MachineConfig config =
        sim::load_machine_config(SOURCE_DIR / "boards" / c.board / "machine.toml");
    if (c.part[0] != '\0') config.flash.at(0).part = c.part;
    config.disk_dir = disk.path();
    config.arguments = c.arguments;
    return config;
}

TEST(Plan, on_every_reference_board_is_what_the_real_run_then_does) {
    const BoardCase cases[] = {
        {"ref", {}},
        {"ref", {"/V", "/Z"}},
        {"ref", {"/PF=KEEPBOOT"}},
        {"ref", {"/P", "/V"}},
        {"ref010", {}},
        {"ref_pulse", {"/CS"}},
        {"ref_bootblock", {"/CS", "/V"}},
        {"ref_4mb", {"/CS"}},
        {"ref_dual", {"/CS"}},
        {"ref_dual", {"/CS"}, "PMC Pm29F/LV002T"},
        // Every entry, the other part's too.
        {"ref_dual", {"/CS", "/SO=COMPAT"}},
    };
    for (const BoardCase& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + (c.arguments.empty() ? "" : c.arguments[0]) +
                     " " + c.part);
        const TemporaryFolder disk;
        const Plan plan = dry_run(board_machine(c, disk));
        RealRun real(board_machine(c, disk));
        expect_run_follows_plan(plan, real);
        EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
    }
}

TEST(Plan, the_real_boards_refusals_are_the_real_runs) {
    const BoardCase cases[] = {
        // The 0.10 board's module has no reader: no backup, and no file left.
        {"ref010", {"/BU"}},
        // The board's module refuses the option string.
        {"ref", {"/PF=NOSUCHWORD"}},
    };
    for (const BoardCase& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + c.arguments.back());
        const TemporaryFolder disk;
        const Plan plan = dry_run(board_machine(c, disk));
        RealRun real(board_machine(c, disk));
        expect_run_refused_as_planned(plan, real);
    }
}

std::vector<std::uint8_t> test_image(const std::string& date) {
    tools::SysBlock sys;
    sys.offset = SIZE - 0x2000;
    sys.date = date;
    sys.extended_start = 0x10;
    return ImageBuilder::typical(SIZE)
        .sys(sys)
        .bytes(0x100, std::vector<std::uint8_t>(0x400, date[1] == '1' ? 0x5A : 0xC3))
        .build();
}

struct RefusedCase {
    const char* name;
    std::vector<BlockDescriptor> blocks;
    ErrorNumber error;
    bool by_loader = false;  // refused when the module is loaded, before any plan is chosen
    std::uint32_t image_buffer = 0x200000;
};

TEST(Plan, refused_by_the_checks_before_the_first_write_ends_as_the_real_run_does) {
    constexpr std::uint16_t ERASE_PROGRAM = BLOCK_ERASE | BLOCK_PROGRAM;
    const BlockDescriptor top{.size = 0x10000,
                              .image_offset = 0x30000,
                              .flash_address = PART_BASE + 0x30000,
                              .attributes = ERASE_PROGRAM};
    const BlockDescriptor save{.size = 0x2000,
                               .image_offset = 0,
                               .flash_address = PART_BASE + 0x3A000,
                               .attributes = BLOCK_SAVE};
    const BlockDescriptor restore{.size = 0x2000,
                                  .image_offset = 0,
                                  .flash_address = PART_BASE + 0x3A000,
                                  .attributes = BLOCK_RESTORE};
    const RefusedCase cases[] = {
        {"an entry past the image's end",
         {top,
          {.size = 0x10000,
           .image_offset = 0x38000,
           .flash_address = PART_BASE,
           .attributes = ERASE_PROGRAM}},
         -46},
        {"a SAVE after the erase of its area", {top, save, restore}, -17},
        {"a RESTORE with no SAVE", {top, restore}, -17, true},
        {"saved blocks past the end of memory", {save, top, restore}, -13, false, 0xFC0000},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder disk;
        ModuleBuilder module;
        module.id_addresses(PART_BASE, PART_BASE + 1)
            .default_ids(0x01, 0xB0)
            .image_buffer(c.image_buffer)
            .blocks(c.blocks);
        const sim::MachineConfig config = kerfly::testing::board_with_image(
            disk, module, test_image("12/16/26"), "NEW.ROM", test_image("01/05/27"), {});
        const Plan plan = dry_run(config);
        RealRun real(config);
        expect_run_refused_as_planned(plan, real);
        EXPECT_EQ(plan.error, c.error);
        ASSERT_EQ(plan.blocks.size(), c.by_loader ? 0 : c.blocks.size());
        for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
            EXPECT_EQ(plan.blocks[i].flash_address, c.blocks[i].flash_address);
            EXPECT_EQ(plan.blocks[i].size, c.blocks[i].size);
        }
    }
}

// The module and the part are read out of the machine after the run, also when the
// run ended at the time limit: those reads must not end the machine a second time.
TEST(Plan, of_a_run_the_time_limit_ended_still_reads_the_module) {
    const TemporaryFolder disk;
    // platform_init polls port 0x80 until the time runs out: in al, 80h / jmp short $-2.
    ModuleBuilder module;
    module.procedure(Procedure::init, {0xE4, 0x80, 0xEB, 0xFC});
    sim::MachineConfig config = kerfly::testing::board_with_image(
        disk, module, test_image("12/16/26"), "NEW.ROM", test_image("01/05/27"), {});
    config.time_limit_s = 1;
    const Plan plan = dry_run(config);
    EXPECT_EQ(plan.ending, "reaches the virtual-time limit");
    EXPECT_NE(plan.module.find("PLATFORM.BIN version 2.00"), std::string::npos) << plan.module;
}

// Every file of the folder, its bytes and when it was last written (a file written
// back with the same bytes is still written).
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files_in(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files[entry.path().lexically_relative(folder).string()] = {
            entry.is_regular_file() ? kerfly::testing::read_file_bytes(entry.path()) : "",
            entry.last_write_time()};
    }
    return files;
}

TEST(Plan, leaves_the_disk_the_kept_part_and_cmos_as_they_were) {
    const TemporaryFolder disk;
    // A kept part and CMOS that the real run would write back, and a backup name taken.
    kerfly::testing::write_file_bytes(
        disk / "machine.toml",
        "[rtc]\ncmos_file = \"cmos.bin\"\n"
        "[[flash]]\npart = \"AMD 29F002T\"\ncontents_file = \"part.bin\"\n");
    const std::vector<std::uint8_t> current(sim::built_in_file("ref/CURRENT.ROM").begin(),
                                            sim::built_in_file("ref/CURRENT.ROM").end());
    kerfly::testing::write_file_bytes(disk / "part.bin",
                                      std::string(current.begin(), current.end()));
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* verdict;
    } cases[] = {
        {{"/BU=NEW.BAK", "/CZ"}, 0, "Verdict:   would update"},
        {{"/BU=OLD.BAK"}, 254, "would end with error -2: OLD.BAK already exists"},
        {{"/RO=OUT.BIN"}, 0, "would not update: the run returns to DOS with exit code 0"},
    };
    kerfly::testing::write_file_bytes(disk / "OLD.BAK", "kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto files = files_in(disk.path());
        HostOptions o;
        o.machine_file = (disk / "machine.toml").string();
        o.disk_dir = disk.path().string();
        o.use_terminal = false;
        o.plan = true;
        o.arguments = c.arguments;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_host(o), c.status);
        const std::string said = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.verdict), std::string::npos) << said;
        EXPECT_EQ(files_in(disk.path()), files);
    }
}

}  // namespace
}  // namespace kerfly::app
