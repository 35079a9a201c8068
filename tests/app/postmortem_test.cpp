// The post-mortem of runs that stopped while the part was being rewritten: every fault
// and power cut the update scenarios know, on the boards that plan their blocks in
// different ways. What each block is said to hold is checked against the part's bytes,
// the bytes it held before and the bytes a run of the same update without the fault
// leaves.
#include "app/postmortem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/host.h"
#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly::app {
namespace {

using kerfly::testing::read_file_bytes;
using kerfly::testing::TemporaryFolder;
using kerfly::testing::write_file_bytes;
using How = sim::RunEnd::How;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
constexpr std::uint32_t SIZE = 0x40000;
constexpr std::uint64_t FOUR_GB = 1ull << 32;
constexpr std::uint32_t ONE_MB = 1u << 20;

// Compressed code, as most of a real image is: an erase or a program cut short shows.
void scramble(Bytes& bytes, std::uint32_t from, std::uint32_t length, unsigned seed) {
    std::mt19937 random(seed);
    for (std::uint32_t i = from; i < from + length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
    }
}

Bytes write_bytes(const TemporaryFolder& folder, const std::string& name, Bytes bytes) {
    write_file_bytes(folder / name, std::string(bytes.begin(), bytes.end()));
    return bytes;
}

Bytes built_in(const std::string& reference) {
    const std::span<const std::uint8_t> bytes = sim::built_in_file(reference);
    return {bytes.begin(), bytes.end()};
}

// The update scenarios' own board: a module with one erase-and-program block over the
// whole AMD 29F002T, which holds an older image.
sim::MachineConfig builder_board(const TemporaryFolder& folder, std::vector<std::string> switches) {
    const auto image = [](const std::string& date, unsigned seed) {
        tools::SysBlock sys;
        sys.offset = SIZE - 0x2000;
        sys.date = date;
        sys.part_number = "KR1-A100";
        sys.extended_start = 0x10;
        Bytes bytes = tools::ImageBuilder::typical(SIZE)
                          .sys(sys)
                          .bytes(0x100, Bytes(0x400, date[1] == '1' ? 0x5A : 0xC3))
                          .build();
        scramble(bytes, 0x1000, 0x2F000, seed);
        return bytes;
    };
    tools::ModuleBuilder module;
    module.id_addresses(0xFFFC0000, 0xFFFC0001).default_ids(0x01, 0xB0);
    return testing::board_with_image(folder, module, image("12/16/26", 1), "NEW.ROM",
                                     image("01/05/27", 2), std::move(switches));
}

// A reference board with its own module and images, the bytes of one range of the
// current BIOS and of the new image made different.
struct ReferenceBoard {
    const char* board;
    const char* machine;  // "" for the built-in machine
    const char* part;     // another part in its socket, or ""
    const char* image_name;
    std::uint32_t image_from, part_from, length;  // the range scrambled
};

sim::MachineConfig reference_board(const ReferenceBoard& b, const TemporaryFolder& folder,
                                   std::vector<std::string> switches) {
    sim::MachineConfig c =
        *b.machine ? sim::load_machine_config(SOURCE_DIR / b.machine) : sim::MachineConfig{};
    if (*b.part) c.flash.at(0).part = b.part;
    Bytes image = built_in(std::string(b.board) + "/IMAGE.ROM");
    Bytes current = built_in(std::string(b.board) + "/CURRENT.ROM");
    scramble(image, b.image_from, b.length, 2);
    scramble(current, b.part_from, b.length, 1);
    write_bytes(folder, b.image_name, image);
    write_bytes(folder, "current.bin", current);
    c.flash.at(0).initial_built_in.clear();
    c.flash.at(0).initial_contents = folder / "current.bin";
    c.disk_dir = folder.path();
    c.arguments = std::move(switches);
    return c;
}

const ReferenceBoard REF_1 = {"ref", "", "", "REF.ROM", 0, 0, 0x30000};
const ReferenceBoard REF_D_AMD = {"ref_dual", "boards/ref_dual/machine.toml", "", "REFD.ROM", 0, 0,
                                  0x30000};
const ReferenceBoard REF_D_PMC = {
    "ref_dual", "boards/ref_dual/machine.toml", "PMC Pm29F/LV002T", "REFD.ROM", 0, 0, 0x30000};
// Its 128 KB image is the part's upper half, seen at E000:0000.
const ReferenceBoard REF_B = {
    "ref_bootblock", "boards/ref_bootblock/machine.toml", "", "REFB.ROM", 0, 0x20000, 0x4000};
const ReferenceBoard REF_P = {"ref_pulse", "boards/ref_pulse/machine.toml", "", "REFP.ROM", 0, 0,
                              0x4000};

struct FlashWork {
    std::string command;
    std::uint32_t offset = 0;
    std::uint64_t cycle = 0;  // the socket's bus cycles when the part took it
};

struct Recorder : sim::MachineEvents {
    explicit Recorder(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~Recorder() override { machine.set_events(nullptr); }
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        work.push_back(
            {std::string(c.command), c.offset, machine.flash_sockets().at(0)->bus_cycles()});
    }
    sim::Machine& machine;
    std::vector<FlashWork> work;
};

// The cycle at which the part took the nth command of this kind in [from, to).
std::uint64_t cycle_of(const std::vector<FlashWork>& work, const std::string& command,
                       std::uint32_t from, std::uint32_t to, std::size_t nth) {
    for (const FlashWork& w : work) {
        if (w.command == command && w.offset >= from && w.offset < to && nth-- == 0) return w.cycle;
    }
    ADD_FAILURE() << "no " << command << " at " << from;
    return 0;
}

struct Outcome {
    sim::RunEnd end;
    std::vector<PostMortem> reports;
    Bytes before;
    Bytes after;
    std::vector<FlashWork> work;
    std::uint32_t part_size = 0;
};

Outcome run_update(const sim::MachineConfig& config) {
    testing::TestMachine t(config);
    Recorder recorder(t.machine);
    const PartContents before = part_contents(t.machine);
    Outcome o;
    o.end = t.run([](Program& p) { run_flash_update(p); });
    o.reports = post_mortem(t.machine, t.program, before);
    o.before = before.at(0);
    o.after = t.machine.flash_sockets().at(0)->part().cells();
    o.work = recorder.work;
    o.part_size = t.machine.flash_sockets().at(0)->size_bytes();
    return o;
}

// What the bytes say of a range of the part, from the three contents alone.
std::string state_of_bytes(const Outcome& o, const Bytes& done, std::uint32_t from,
                           std::uint32_t length, bool boot) {
    const auto same = [&](const Bytes& other) {
        return std::equal(o.after.begin() + from, o.after.begin() + from + length,
                          other.begin() + from);
    };
    const bool erased = std::all_of(o.after.begin() + from, o.after.begin() + from + length,
                                    [](std::uint8_t b) { return b == 0xFF; });
    if (boot && erased) return "erased";
    if (same(o.before)) return boot ? "old" : "unchanged";
    if (same(done)) return "new";
    return erased ? "erased" : "torn";
}

std::uint32_t part_offset(const Outcome& o, std::uint32_t flash) {
    if (flash < ONE_MB) return flash - (ONE_MB - o.part_size);
    return static_cast<std::uint32_t>(flash - (FOUR_GB - o.part_size));
}

void alarm_for_a_while(sim::MachineConfig& c) {
    c.time_limit_s = 40;
}

// A board for both runs of a scenario, and where its start-up code lies in its part.
struct Board {
    std::function<sim::MachineConfig(const TemporaryFolder&, std::vector<std::string>)> make;
    std::uint32_t boot_offset = 0x3C000;
    std::uint32_t boot_bytes = 0x4000;
};

const Board BUILDER = {builder_board};
const auto on = [](const ReferenceBoard& b) {
    return [&b](const TemporaryFolder& f, std::vector<std::string> s) {
        return reference_board(b, f, std::move(s));
    };
};
const Board REF_1_BOARD = {on(REF_1)};
const Board REF_D_AMD_BOARD = {on(REF_D_AMD)};
const Board REF_D_PMC_BOARD = {on(REF_D_PMC)};
const Board REF_B_BOARD = {on(REF_B)};
// One 128 KB block on a part of one block: the start-up code is the top 64 KB.
const Board REF_P_BOARD = {on(REF_P), 0x10000, 0x10000};

using MachineChange = std::function<void(sim::MachineConfig&)>;
// Given where the fault-free run's commands fell on the bus.
using Fault = std::function<void(sim::MachineConfig&, const std::vector<FlashWork>&)>;

struct Scenario {
    const char* name;
    const Board* board;
    const char* switches;   // blank-separated
    MachineChange machine;  // for both runs
    Fault fault;            // for the second
    const char* blocks;     // each block's entry and state, in plan order
    const char* boot_code;
    const char* advice;
};

const MachineChange AS_IT_IS = [](sim::MachineConfig&) {};
// The power fails this many cycles after the part took a command in the 4 KB from offset
// (or the nth of its kind from offset on).
Fault cut(const char* command, std::uint32_t offset, std::uint64_t later, std::size_t nth = 0) {
    return [=](sim::MachineConfig& c, const std::vector<FlashWork>& work) {
        const std::uint32_t to = nth == 0 ? offset + 0x1000 : SIZE;
        c.flash.at(0).power_loss_cycle = cycle_of(work, command, offset, to, nth) + later;
    };
}
Fault part_fault(const std::function<void(sim::FlashConfig&)>& f) {
    return [=](sim::MachineConfig& c, const std::vector<FlashWork>&) { f(c.flash.at(0)); };
}
const Fault DEBUG_RETRY = [](sim::MachineConfig& c, const std::vector<FlashWork>&) {
    c.arguments.insert(c.arguments.begin(), {"/DEBUG", "R"});
};
const Fault TRANSIENT = part_fault([](sim::FlashConfig& f) { f.transient_failures = 1; });
const Fault WEAK_BIT =
    part_fault([](sim::FlashConfig& f) { f.weak_bits = {{.offset = 0x100, .mask = 0x04}}; });
const Fault STUCK_BIT = part_fault([](sim::FlashConfig& f) {
    f.stuck_bits = {{0x20000, 0x01, 0}};
});
const Fault PROGRAM_NEVER_COMPLETES =
    part_fault([](sim::FlashConfig& f) { f.program_never_completes = true; });
const Fault ERASE_NEVER_COMPLETES =
    part_fault([](sim::FlashConfig& f) { f.erase_never_completes = true; });
const MachineChange PMC_PART = [](sim::MachineConfig& c) {
    c.flash.at(0).part = "PMC Pm29F/LV002T";
};
const MachineChange CLOCK_DIES = [](sim::MachineConfig& c) { c.rtc_stops_after_ms = 2500; };

constexpr const char* AGAIN = "run the same update again";
constexpr const char* NO_BOOT = "the board cannot boot from this part";
constexpr const char* BACKUP_MODE_3 = "flash BIOS.BAK with /MODE=3";

// On REF-1 old and new bytes are the same from 0x30000 up but for the boot block, and the
// settings sector keeps what it held (entries 0, 5 and 7).
const Scenario SCENARIOS[] = {
    // The update scenarios' faults and power cuts.
    {"every pass failed (/DEBUG R) and no retry", &BUILDER, "", AS_IT_IS, DEBUG_RETRY, "0:new",
     "new", AGAIN},
    {"transient erase failure", &BUILDER, "", PMC_PART, TRANSIENT, "0:unchanged", "old", AGAIN},
    {"weak bit caught by /V", &BUILDER, "/V", AS_IT_IS, WEAK_BIT, "0:torn", "new", AGAIN},
    {"weak bit caught by the last compare", &BUILDER, "", AS_IT_IS, WEAK_BIT, "0:torn", "new",
     AGAIN},
    {"stuck bit", &BUILDER, "", AS_IT_IS, STUCK_BIT, "0:torn", "old", AGAIN},
    {"program never completes", &BUILDER, "", AS_IT_IS, PROGRAM_NEVER_COMPLETES, "0:erased",
     "erased", NO_BOOT},
    {"erase never completes", &BUILDER, "", AS_IT_IS, ERASE_NEVER_COMPLETES, "0:torn", "old",
     AGAIN},
    {"erase never completes, the clock dying mid-run", &BUILDER, "", CLOCK_DIES,
     ERASE_NEVER_COMPLETES, "0:torn", "old", AGAIN},
    {"power cut in the erase", &BUILDER, "", AS_IT_IS, cut("erase", 0, 200), "0:torn", "old",
     AGAIN},
    // A backup of an image without DMI strings goes back without /MODE.
    {"power cut in the erase, backup written", &BUILDER, "/BU", AS_IT_IS, cut("erase", 0, 200),
     "0:torn", "old", "flash BIOS.BAK"},
    {"power cut in the programming", &BUILDER, "", AS_IT_IS, cut("program", 0, 2, 100000), "0:torn",
     "erased", NO_BOOT},
    {"power cut in the programming, backup written", &BUILDER, "/BU", AS_IT_IS,
     cut("program", 0, 2, 100000), "0:torn", "erased", NO_BOOT},

    // REF-1: the settings sector saved first and restored after the sectors above it,
    // the bottom sector last.
    {"REF-1: power cut erasing the first sector, backup written", &REF_1_BOARD, "/BU", AS_IT_IS,
     cut("erase", 0x10000, 200),
     "0:unchanged 1:erased 2:unchanged 3:unchanged 4:unchanged 5:unchanged 6:unchanged "
     "7:unchanged 8:unchanged",
     "old", BACKUP_MODE_3},
    {"REF-1: power cut programming the second sector, backup written", &REF_1_BOARD, "/BU",
     AS_IT_IS, cut("program", 0x20800, 2),
     "0:unchanged 1:new 2:torn 3:unchanged 4:unchanged 5:unchanged 6:unchanged 7:unchanged "
     "8:unchanged",
     "old", BACKUP_MODE_3},
    {"REF-1: power cut programming the second sector", &REF_1_BOARD, "", AS_IT_IS,
     cut("program", 0x20800, 2),
     "0:unchanged 1:new 2:torn 3:unchanged 4:unchanged 5:unchanged 6:unchanged 7:unchanged "
     "8:unchanged",
     "old", AGAIN},
    {"REF-1: power cut programming the boot block, backup written", &REF_1_BOARD, "/BU", AS_IT_IS,
     cut("program", 0x3E100, 2),
     "0:unchanged 1:new 2:new 3:unchanged 4:unchanged 5:unchanged 6:torn 7:unchanged "
     "8:unchanged",
     "torn", NO_BOOT},
    {"REF-1: power cut programming the bottom sector, backup written", &REF_1_BOARD, "/BU",
     AS_IT_IS, cut("program", 0x00800, 2),
     "0:unchanged 1:new 2:new 3:unchanged 4:unchanged 5:unchanged 6:new 7:unchanged 8:torn", "new",
     BACKUP_MODE_3},

    // A table with entries for two parts: the PMC part's come first, top down.
    {"REF-D with the PMC part: power cut in its 128 KB block", &REF_D_PMC_BOARD, "", AS_IT_IS,
     cut("program", 0x00800, 2), "0:new 1:new 2:unchanged 3:new 4:torn", "new", AGAIN},
    {"REF-D with the AMD part: power cut in its third 64 KB sector", &REF_D_AMD_BOARD, "", AS_IT_IS,
     cut("program", 0x20800, 2),
     "5:new 6:new 7:unchanged 8:unchanged 9:torn 10:unchanged 11:unchanged", "new", AGAIN},
    // A 0.10 module's plan below 1 MB; the boot block is in no block of it.
    {"REF-B: power cut in the 96 KB main block", &REF_B_BOARD, "", AS_IT_IS,
     cut("program", 0x20800, 2), "0:new 1:unchanged 2:torn", "old", AGAIN},
    {"REF-P: power cut zeroing the part", &REF_P_BOARD, "", AS_IT_IS, cut("program", 0x800, 2),
     "0:torn", "old", AGAIN},
};

std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

class PostMortemRun : public ::testing::TestWithParam<Scenario> {};

TEST_P(PostMortemRun, says_what_each_block_holds_as_the_bytes_show_and_what_recovers) {
    const Scenario& s = GetParam();
    const TemporaryFolder clean_disk;
    sim::MachineConfig clean = s.board->make(clean_disk, words(s.switches));
    s.machine(clean);
    alarm_for_a_while(clean);
    const Outcome done = run_update(clean);
    ASSERT_EQ(done.end.how, How::reset) << done.end.message;
    EXPECT_TRUE(done.reports.empty());  // a finished update has none

    const TemporaryFolder disk;
    sim::MachineConfig faulty = s.board->make(disk, words(s.switches));
    s.machine(faulty);
    alarm_for_a_while(faulty);
    s.fault(faulty, done.work);
    const Outcome o = run_update(faulty);
    EXPECT_TRUE(o.end.how == How::power_loss || o.end.how == How::time_limit) << o.end.message;
    ASSERT_EQ(o.reports.size(), 1u);
    const PostMortem& r = o.reports[0];

    std::string states;
    for (const BlockReport& b : r.blocks) {
        const std::uint32_t from = part_offset(o, b.flash);
        ASSERT_LE(std::uint64_t{from} + b.bytes, o.part_size);
        EXPECT_EQ(block_state_name(b.state), state_of_bytes(o, done.after, from, b.bytes, false))
            << "block " << b.entry;
        states +=
            (states.empty() ? "" : " ") + std::to_string(b.entry) + ":" + block_state_name(b.state);
    }
    EXPECT_EQ(states, s.blocks);
    ASSERT_TRUE(r.boot_area);
    EXPECT_EQ(r.boot_area->part_offset, s.board->boot_offset);
    EXPECT_EQ(r.boot_area->bytes, s.board->boot_bytes);
    EXPECT_EQ(boot_code_name(r.boot_code),
              state_of_bytes(o, done.after, s.board->boot_offset, s.board->boot_bytes, true));
    EXPECT_STREQ(boot_code_name(r.boot_code), s.boot_code);
    EXPECT_EQ(r.advice, s.advice);
}

INSTANTIATE_TEST_SUITE_P(FaultsAndPowerCuts, PostMortemRun, ::testing::ValuesIn(SCENARIOS));

TEST(PostMortemRun, a_run_that_never_began_programming_has_none) {
    const TemporaryFolder disk;
    sim::MachineConfig c = builder_board(disk, {});
    c.flash.at(0).silent = true;  // no IDs: the run ends before the plan
    alarm_for_a_while(c);
    const Outcome o = run_update(c);
    EXPECT_TRUE(o.reports.empty());
}

TEST(PostMortemTrace, comes_before_the_end_and_on_standard_error) {
    const TemporaryFolder dir;
    write_file_bytes(dir / "machine.toml",
                     "[[flash]]\npart = \"AMD 29F002T\"\n"
                     "initial_contents = \"builtin:ref/CURRENT.ROM\"\n"
                     "[flash.faults]\npower_loss_cycle = 1000000\n");
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    o.arguments = {"/BU"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_host(o), STATUS_POWER_LOSS);
    const std::string said = ::testing::internal::GetCapturedStderr();

    kerfly::testing::expect_valid_trace(o.trace_file);
    const std::string trace = read_file_bytes(o.trace_file);
    const std::size_t post = trace.find(
        "\"ev\":\"postmortem\",\"part\":\"AMD 29F002T\",\"blocks\":[{"
        "\"entry\":0,\"flash\":4294942720,\"bytes\":8192,\"state\":");
    ASSERT_NE(post, std::string::npos) << trace;
    // The next line is the end.
    const std::size_t line_end = trace.find('\n', post);
    EXPECT_EQ(trace.find("\"ev\":", line_end),
              trace.find("\"ev\":\"end\",\"how\":\"power-loss\"", line_end));
    EXPECT_NE(trace.find("\"boot_code\":\"old\",\"advice\":", post), std::string::npos);

    EXPECT_NE(said.find("kerfly: post-mortem of the AMD 29F002T"), std::string::npos) << said;
    EXPECT_NE(said.find("kerfly:   block 8 at FFFC0000, 65536 bytes: "), std::string::npos) << said;
    EXPECT_NE(said.find("kerfly:   boot code at FFFFC000, 16384 bytes: old"), std::string::npos);
    EXPECT_LT(said.find("kerfly:   next: "), said.find("ended by power-loss"));
}

}  // namespace
}  // namespace kerfly::app
