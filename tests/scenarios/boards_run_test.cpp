// Whole runs on the reference boards as boards/ describes them: each part starts with
// the board's current BIOS, the run flashes the board's new image and restarts, and a
// second run on the kept part finds the new BIOS running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/host.h"
#include "platform/platform_test_support.h"
#include "run/run_sequence.h"
#include "sim/board/vga.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "support/image_sums.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"
#include "support/trace_check.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using How = sim::RunEnd::How;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
constexpr std::uint32_t KB = 1024;
constexpr int EXIT_DIFFERENT_VERSION_REFUSED = 224;  // -32's low byte

std::vector<std::uint8_t> built_in(const std::string& reference) {
    const std::span<const std::uint8_t> bytes = sim::built_in_file(reference);
    return {bytes.begin(), bytes.end()};
}

struct FlashWork {
    std::string command;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
};

struct Observer : sim::MachineEvents {
    explicit Observer(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~Observer() override { machine.set_events(nullptr); }
    void key(std::uint64_t, const sim::KeyStroke&) override {
        last_key_screen = machine.vga().screen_lines();
    }
    void flash_command(std::uint64_t, const sim::FlashCommand& c) override {
        if (c.command == "program" || c.command == "erase" || c.command == "chip-erase") {
            work.push_back({std::string(c.command), c.offset, c.bytes});
        }
    }
    // The checklist with the block grid, before the last box covers it.
    void board_call(std::uint64_t, const sim::BoardCall& call) override {
        if (call.procedure == "platform_exit") at_exit = machine.vga().screen_lines();
    }
    sim::Machine& machine;
    std::vector<std::string> last_key_screen;
    std::vector<std::string> at_exit;
    std::vector<FlashWork> work;
};

bool shows(const std::vector<std::string>& screen, const std::string& text) {
    return std::any_of(screen.begin(), screen.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::size_t utf8_length(unsigned char first) {
    return first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
}

std::size_t glyphs(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8_length(text[i])) ++count;
    return count;
}

// The marks in a grid line's first columns, e.g. "√√." for "Erase block".
std::string grid_marks(const std::vector<std::string>& screen, const std::string& operation,
                       std::size_t columns) {
    const std::string label = operation + " block";
    for (const std::string& line : screen) {
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        std::string marks;
        std::size_t i = line.find_first_not_of(' ', at + label.size());
        for (; i < line.size() && columns > 0; --columns) {
            const std::size_t length = utf8_length(line[i]);
            marks += line.substr(i, length);
            i += length;
        }
        return marks;
    }
    return "(no " + label + " line)";
}

// One run of the whole update on a board's machine, its part kept in `kept`.
sim::MachineConfig with_part_kept(sim::MachineConfig config, const std::filesystem::path& kept,
                                  std::vector<std::string> arguments) {
    config.flash.at(0).contents_file = kept;
    config.disk_dir = kept.parent_path();
    config.arguments = std::move(arguments);
    return config;
}

struct UpdateRun {
    UpdateRun(const sim::MachineConfig& config, const std::filesystem::path& kept,
              std::vector<std::string> arguments)
        : t(with_part_kept(config, kept, std::move(arguments))), seen(t.machine) {
        end = testing::traced_run(t, [](Program& p) { run_flash_update(p); });
        status = app::exit_status(end, t.program);
        t.machine.save_state();
    }
    const std::vector<std::uint8_t>& part() {
        return t.machine.flash_sockets().at(0)->part().cells();
    }
    // The codes in this order, others allowed between them.
    bool posted_in_order(const std::vector<int>& expected) const {
        const std::vector<int> posted = testing::posted_codes(t.machine);
        auto at = posted.begin();
        for (const int code : expected) {
            at = std::find(at, posted.end(), code);
            if (at == posted.end()) return false;
            ++at;
        }
        return true;
    }

    testing::TestMachine t;
    Observer seen;
    sim::RunEnd end;
    int status = 0;
};

struct Grid {
    std::string save, restore, zero, erase, program, verify;
};

struct BoardCase {
    const char* name;
    const char* board;
    const char* machine;     // "" for the built-in machine
    const char* part;        // another part for the board's socket, or ""
    std::vector<int> steps;  // the checkpoints of the blocks' steps, in order
    Grid grid;               // the first columns of each operation line
    // What the part holds after the update, from the current and the new image.
    std::vector<std::uint8_t> (*expected)(const std::vector<std::uint8_t>& current,
                                          const std::vector<std::uint8_t>& image);
    std::uint32_t untouched_from;  // no program or erase command reaches this part offset
};

std::vector<std::uint8_t> the_image(const std::vector<std::uint8_t>&,
                                    const std::vector<std::uint8_t>& image) {
    return image;
}

// REF-1 keeps its settings sector's current bytes (the BCPNVS area, 8 KB at 0x3A000),
// and its identity (expect_ref1_update).
std::vector<std::uint8_t> image_with_current_settings(const std::vector<std::uint8_t>& current,
                                                      const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> part = image;
    std::copy_n(current.begin() + 0x3A000, 0x2000, part.begin() + 0x3A000);
    return part;
}

// REF-1's new image takes the board's identity over: its DMI strings, OEM strings and
// UUID, each written with its balance byte, and the extended checksum (the header at
// offset 0) rewritten.
constexpr std::uint32_t REF1_DMI_AREAS = 0x3D100;
constexpr std::uint32_t REF1_DMI_AREAS_END = 0x3DC11;
constexpr std::uint32_t REF1_EXTENDED_CHECKSUM = 4;
constexpr std::uint32_t REF1_UUID = 0x3DC00;

std::string c_string(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at));
}

// The part after REF-1's update: the image with the board's settings, compared outside
// the identity, which must be the board's own with every sum right.
void expect_ref1_update(const std::vector<std::uint8_t>& part,
                        const std::vector<std::uint8_t>& current,
                        const std::vector<std::uint8_t>& image) {
    ASSERT_EQ(part.size(), current.size());
    for (std::uint32_t k = 0; k < 12; ++k) {
        EXPECT_EQ(c_string(part, 0x3D101 + 0x40 * k), c_string(current, 0x3D101 + 0x40 * k)) << k;
    }
    for (const std::uint32_t oem : {0x3D901u, 0x3D941u}) {
        EXPECT_EQ(c_string(part, oem), c_string(current, oem));
    }
    EXPECT_TRUE(std::equal(part.begin() + REF1_UUID, part.begin() + REF1_UUID + 16,
                           current.begin() + REF1_UUID));
    EXPECT_TRUE(testing::image_sums_hold_for(part));
    const auto outside = [](std::vector<std::uint8_t> bytes) {
        std::fill(bytes.begin() + REF1_DMI_AREAS, bytes.begin() + REF1_DMI_AREAS_END, 0);
        std::fill_n(bytes.begin() + REF1_EXTENDED_CHECKSUM, 4, 0);
        return bytes;
    };
    std::vector<std::uint8_t> expected = image;
    std::copy_n(current.begin() + 0x3A000, 0x2000, expected.begin() + 0x3A000);
    EXPECT_TRUE(outside(part) == outside(expected));
}

// REF-B's BIOS is the part's upper half; the lower main block is not the BIOS's.
std::vector<std::uint8_t> image_in_upper_half(const std::vector<std::uint8_t>& current,
                                              const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> part = current;
    std::copy(image.begin(), image.end(), part.begin() + 0x20000);
    return part;
}

const std::string D = "√";
std::string marks(const std::string& pattern) {
    std::string out;
    for (const char c : pattern) out += c == 'x' ? D : std::string(1, c);
    return out;
}

const BoardCase BOARDS[] = {
    {"REF-1",
     "ref",
     "",
     "",
     {0x10, 0x11, 0x16, 0x17, 0x18, 0x19, 0x12, 0x13},
     {marks("x........"), marks(".......x."), marks("........."), marks(".xxxxxx.x"),
      marks(".xxxxxx.x"), marks(".........")},
     image_with_current_settings,
     256 * KB},
    {"REF-P",
     "ref_pulse",
     "boards/ref_pulse/machine.toml",
     "",
     {0x14, 0x15, 0x16, 0x17, 0x18, 0x19},
     {".", ".", D, D, D, "."},
     the_image,
     128 * KB},
    // The boot block at 0x3C000 is in no block of the plan.
    {"REF-B",
     "ref_bootblock",
     "boards/ref_bootblock/machine.toml",
     "",
     {0x16, 0x17, 0x18, 0x19},
     {"...", "...", "...", marks("xxx"), marks("xxx"), "..."},
     image_in_upper_half,
     0x3C000},
    // The last pass over the grid: sectors 48 to 63.
    {"REF-4",
     "ref_4mb",
     "boards/ref_4mb/machine.toml",
     "",
     {0x16, 0x17, 0x18, 0x19},
     {std::string(16, '.'), std::string(16, '.'), std::string(16, '.'), marks(std::string(16, 'x')),
      marks(std::string(16, 'x')), std::string(16, '.')},
     the_image,
     4096 * KB},
    {"REF-D with the AMD part",
     "ref_dual",
     "boards/ref_dual/machine.toml",
     "",
     {0x16, 0x17, 0x18, 0x19},
     {".......", ".......", ".......", marks("xxxxxxx"), marks("xxxxxxx"), "......."},
     the_image,
     256 * KB},
    {"REF-D with the PMC part",
     "ref_dual",
     "boards/ref_dual/machine.toml",
     "PMC Pm29F/LV002T",
     {0x16, 0x17, 0x18, 0x19},
     {".....", ".....", ".....", marks("xxxxx"), marks("xxxxx"), "....."},
     the_image,
     256 * KB},
};

void PrintTo(const BoardCase& b, std::ostream* out) {
    *out << b.name;
}

sim::MachineConfig machine_of(const BoardCase& b) {
    sim::MachineConfig config =
        *b.machine ? sim::load_machine_config(SOURCE_DIR / b.machine) : sim::MachineConfig{};
    if (*b.part) config.flash.at(0).part = b.part;
    return config;
}

class BoardRun : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardRun, flashes_the_new_image_over_the_current_bios_and_the_next_run_finds_it_running) {
    const BoardCase& b = GetParam();
    const TemporaryFolder disk;
    const std::filesystem::path kept = disk / "PART.BIN";
    const std::vector<std::uint8_t> current = built_in(std::string(b.board) + "/CURRENT.ROM");
    const std::vector<std::uint8_t> image = built_in(std::string(b.board) + "/IMAGE.ROM");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(image.empty());
    {
        UpdateRun run(machine_of(b), kept, {"/CS"});
        EXPECT_EQ(run.end.how, How::reset) << run.end.message;
        EXPECT_EQ(run.status, 0) << "error " << run.t.program.run.fatal_error_number;

        std::vector<int> codes = {0x01, 0x00, 0x03, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        codes.insert(codes.end(), b.steps.begin(), b.steps.end());
        codes.insert(codes.end(), {0x1D, 0x1E});
        EXPECT_TRUE(run.posted_in_order(codes))
            << ::testing::PrintToString(testing::posted_codes(run.t.machine));

        const std::vector<std::string>& grid = run.seen.at_exit;
        const std::size_t columns = glyphs(b.grid.verify);
        EXPECT_EQ(grid_marks(grid, "Save", columns), b.grid.save);
        EXPECT_EQ(grid_marks(grid, "Restore", columns), b.grid.restore);
        EXPECT_EQ(grid_marks(grid, "Zero out", columns), b.grid.zero);
        EXPECT_EQ(grid_marks(grid, "Erase", columns), b.grid.erase);
        EXPECT_EQ(grid_marks(grid, "Program", columns), b.grid.program);
        EXPECT_EQ(grid_marks(grid, "Verify", columns), b.grid.verify);
        EXPECT_TRUE(
            shows(run.seen.last_key_screen, "Flash memory has been successfully programmed"))
            << ::testing::PrintToString(run.seen.last_key_screen);

        if (b.expected == image_with_current_settings) {
            expect_ref1_update(run.part(), current, image);
        } else {
            EXPECT_TRUE(run.part() == b.expected(current, image)) << "the part after the update";
        }
        for (const FlashWork& w : run.seen.work) {
            EXPECT_LT(w.offset, b.untouched_from) << w.command << " at " << w.offset;
        }
    }
    // Powered on again: the part kept, its top the running BIOS, which is now the image.
    UpdateRun again(machine_of(b), kept, {"/N"});
    EXPECT_EQ(again.status, EXIT_DIFFERENT_VERSION_REFUSED) << again.end.message;
    EXPECT_TRUE(shows(again.seen.last_key_screen,
                      "File does not contain different version of BIOS ROM image"));
    EXPECT_TRUE(again.seen.work.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardRun, ::testing::ValuesIn(BOARDS),
                         [](const ::testing::TestParamInfo<BoardCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Once the first sectors were rewritten before the write to such an entry failed, and the
// run ended in the alarm with the part half written.
TEST(Ref1Board, a_table_entry_outside_the_part_is_refused_before_the_first_erase) {
    constexpr int EXIT_SIZE_REFUSED = 210;  // -46's low byte
    constexpr std::uint32_t TABLE_OFFSET_FIELD = 102;
    constexpr std::uint32_t ENTRY = 5;  // the 8 KB sector at 0x3A000, after four others
    const std::vector<std::uint8_t> current = built_in("ref/CURRENT.ROM");
    for (const auto& [name, flash_address] :
         {std::pair{"below the part", 0xFFFBE000u}, std::pair{"across its start", 0xFFFBF000u}}) {
        SCOPED_TRACE(name);
        const TemporaryFolder disk;
        std::vector<std::uint8_t> module = built_in("ref");
        const std::uint32_t table =
            module.at(TABLE_OFFSET_FIELD) | module.at(TABLE_OFFSET_FIELD + 1) << 8;
        for (std::uint32_t k = 0; k < 4; ++k) {
            module.at(table + ENTRY * 16 + 8 + k) =
                static_cast<std::uint8_t>(flash_address >> (8 * k));
        }
        testing::write_file_bytes(disk / "PLATFORM.BIN", std::string(module.begin(), module.end()));
        sim::MachineConfig config;
        config.time_limit_s = 60;  // an alarm would sound until the power goes
        UpdateRun run(config, disk / "PART.BIN", {});
        EXPECT_EQ(run.status, EXIT_SIZE_REFUSED) << run.end.message;
        EXPECT_TRUE(run.seen.work.empty());
        EXPECT_TRUE(run.part() == current);
    }
}

// The executable's own machine keeps its part in REF1.BIN in the disk folder: the first
// run flashes the board's current BIOS, the second finds the new one running, and with
// the file deleted the machine starts again from the current BIOS.
// The executable on the built-in machine, drive C: the folder; its exit status.
int run_built_in(const TemporaryFolder& dir, std::vector<std::string> arguments) {
    app::HostOptions o;
    o.disk_dir = dir.path().string();
    o.use_terminal = false;
    o.arguments = std::move(arguments);
    o.trace_file = (dir / "trace.jsonl").string();
    const int status = app::run_host(o);
    testing::expect_valid_trace(o.trace_file);
    return status;
}

TEST(BuiltInMachine, keeps_its_part_in_the_disk_folder_from_run_to_run) {
    const TemporaryFolder dir;
    const auto run = [&](std::vector<std::string> arguments) {
        return run_built_in(dir, std::move(arguments));
    };
    const std::filesystem::path kept = dir / std::string(sim::REFERENCE_CONTENTS_FILE);
    EXPECT_EQ(run({}), 0);
    const std::vector<std::uint8_t> current = built_in("ref/CURRENT.ROM");
    const std::string after = testing::read_file_bytes(kept);
    expect_ref1_update(std::vector<std::uint8_t>(after.begin(), after.end()), current,
                       built_in("ref/IMAGE.ROM"));

    EXPECT_EQ(run({"/N"}), EXIT_DIFFERENT_VERSION_REFUSED);
    EXPECT_EQ(testing::read_file_bytes(kept), after) << "a refused run writes nothing";

    std::filesystem::remove(kept);
    EXPECT_EQ(run({"/N"}), 0) << "the current BIOS again, older than the image";
}

TEST(BuiltInMachine, a_dmi_update_is_flashed_and_found_running_after_the_restart) {
    const TemporaryFolder dir;
    const auto run = [&](std::vector<std::string> arguments) {
        return run_built_in(dir, std::move(arguments));
    };
    const auto part = [&] {
        const std::string bytes =
            testing::read_file_bytes(dir / std::string(sim::REFERENCE_CONTENTS_FILE));
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    const std::vector<std::uint8_t> current = built_in("ref/CURRENT.ROM");
    constexpr std::uint32_t SYSTEM_SERIAL = 0x3D2C1;
    constexpr std::uint32_t FIRST_SERIAL = 0x3D1C1;

    // The switches win under mode 2; the board gives the rest.
    EXPECT_EQ(run({"/MODE=2", "/DSS:KF-NEW-0001", "/DUS:00112233445566778899AABBCCDDEEFF"}), 0);
    const std::vector<std::uint8_t> first = part();
    EXPECT_EQ(c_string(first, SYSTEM_SERIAL), "KF-NEW-0001");
    EXPECT_EQ(c_string(first, FIRST_SERIAL), c_string(current, FIRST_SERIAL));
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(first[REF1_UUID + i], 0x11 * i) << i;
    EXPECT_TRUE(testing::image_sums_hold_for(first));

    // Restarted: the plain run takes the strings the new BIOS now runs with.
    EXPECT_EQ(run({}), 0);
    const std::vector<std::uint8_t> second = part();
    EXPECT_EQ(c_string(second, SYSTEM_SERIAL), "KF-NEW-0001");
    EXPECT_TRUE(std::equal(second.begin() + REF1_UUID, second.begin() + REF1_UUID + 16,
                           first.begin() + REF1_UUID));
    EXPECT_TRUE(testing::image_sums_hold_for(second));
}

}  // namespace
}  // namespace kerfly
