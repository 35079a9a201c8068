// Whole updates, from the command line to the restart, on the reference machine and on
// a board with a 4 MB part; and flashrom writing and verifying a 4 MB chip of its dummy
// programmer, when it is installed, for scale. Host time is what is measured; a run that
// did not end in a restart with the part holding what the update should leave counts in
// `failures`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "ground/program.h"
#include "run/run_sequence.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/machine.h"
#include "sim/machine/runner.h"
#include "tests/support/image_sums.h"
#include "tools/image_builder/image_builder.h"
#include "tools/module_builder/module_builder.h"

extern char** environ;

namespace {

using namespace kerfly;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t FOUR_MB = 4u << 20;
constexpr std::uint32_t SECTOR = 64u << 10;
constexpr std::uint32_t PART_BASE = 0u - FOUR_MB;
constexpr LinearAddress IMAGE_BUFFER = 0x200000;
constexpr const char* FOUR_MB_PART = "AMD 29F032B";
// The dummy programmer's 4 MB chip in flashrom 1.3 (its man page lists the names).
constexpr const char* FLASHROM_CHIP = "SST25VF032B";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's processor time: on a shared machine the wall clock also counts the time
// other processes held the processor.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "kerfly-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category());
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A typical 4 MB image whose code areas (everything below the top 64 KB, but for the
// paragraph where the standard sum balances) hold pseudo-random bytes, as compressed code
// would. Both tools must then erase and program nearly every byte: flashrom leaves alone
// what already reads as the new image, so images of mostly 0xFF would spare it the work.
std::vector<std::uint8_t> four_mb_image(std::uint32_t seed, const std::string& date) {
    tools::ImageBuilder image = tools::ImageBuilder::typical(FOUR_MB);
    tools::SysBlock sys = *image.sys_block();
    sys.date = date;
    image.sys(sys);
    std::mt19937 random(seed);
    const auto noise = [&](std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint8_t> bytes(to - from);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        image.bytes(from, bytes);
    };
    const std::uint32_t standard_start = FOUR_MB - (1u << 20);
    noise(0, standard_start);
    noise(standard_start + 0x10, FOUR_MB - SECTOR);
    return image.build();
}

// A version 2.00 module for the 4 MB part: its 64 KB sectors, each erased and programmed
// in turn, and the image buffer in extended memory.
std::vector<std::uint8_t> four_mb_module() {
    std::vector<BlockDescriptor> blocks;
    for (std::uint32_t at = 0; at < FOUR_MB; at += SECTOR) {
        blocks.push_back({.size = SECTOR,
                          .image_offset = at,
                          .flash_address = PART_BASE + at,
                          .attributes = BLOCK_ERASE | BLOCK_PROGRAM});
    }
    tools::ModuleBuilder module;
    module.rom_size(FOUR_MB)
        .image_buffer(IMAGE_BUFFER)
        .id_addresses(PART_BASE, PART_BASE + 1)
        .blocks(blocks);
    return module.build();
}

struct Update {
    sim::MachineConfig config;
    std::vector<std::uint8_t> expected;  // the part once the update is done
    std::string error;                   // why there is no expectation to hold runs to
};

// The reference machine with only the description's own files on drive C:, none from
// wherever the bench runs.
sim::MachineConfig reference_config(const TemporaryFolder& folder) {
    sim::MachineConfig config;
    config.disk_dir = folder.path();
    return config;
}

// REF-1's layout. The new image takes the running board's identity over: each DMI string
// (and the UUID) is the current BIOS's, followed by a balance byte that keeps its area's
// 8-bit sum, and the extended checksum is rewritten. The board keeps its settings sector
// (the BCPNVS area) as its part held it.
namespace ref1 {
constexpr std::uint32_t SETTINGS = 0x3A000, SETTINGS_SIZE = 0x2000;
constexpr std::uint32_t EXTENDED_CHECKSUM = 4, EXTENDED_CHECKSUM_SIZE = 4;
constexpr std::uint32_t FIRST_ROW = 0x3D101, ROW_STRIDE = 0x40, ROWS = 12;
constexpr std::uint32_t OEM_STRINGS[] = {0x3D901, 0x3D941};
constexpr std::uint32_t UUID = 0x3DC00, UUID_SIZE = 16;
}  // namespace ref1

std::string hex(std::uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", offset);
    return text;
}

std::uint8_t byte_sum(const std::vector<std::uint8_t>& bytes, std::uint32_t at, std::uint32_t n) {
    return static_cast<std::uint8_t>(
        std::accumulate(bytes.begin() + at, bytes.begin() + at + n, 0u));
}

// Whether a part holds what REF-1's update must leave, judged from the simulator's two
// images alone; what is wrong, or empty.
std::string wrong_in_ref1_part(const std::vector<std::uint8_t>& part) {
    const auto image = sim::built_in_file("ref/IMAGE.ROM");
    const auto current = sim::built_in_file("ref/CURRENT.ROM");
    const std::vector<std::uint8_t> old_image(image.begin(), image.end());
    if (part.size() != old_image.size() || current.size() != old_image.size())
        return "part and images differ in size";
    std::vector<bool> identity(part.size(), false);
    const auto mark = [&](std::uint32_t at, std::uint32_t n) {
        std::fill_n(identity.begin() + at, n, true);
    };
    std::vector<std::uint32_t> strings;
    for (std::uint32_t k = 0; k < ref1::ROWS; ++k)
        strings.push_back(ref1::FIRST_ROW + ref1::ROW_STRIDE * k);
    strings.insert(strings.end(), std::begin(ref1::OEM_STRINGS), std::end(ref1::OEM_STRINGS));
    for (const std::uint32_t at : strings) {
        const auto text_end = std::find(current.begin() + at, current.end(), 0);
        const auto n = static_cast<std::uint32_t>(text_end - (current.begin() + at)) + 2;
        if (!std::equal(current.begin() + at, text_end + 1, part.begin() + at))
            return "DMI string at " + hex(at) + " is not the board's";
        if (byte_sum(part, at, n) != byte_sum(old_image, at, n))
            return "DMI string at " + hex(at) + " moved its area's sum";
        mark(at, n);
    }
    if (!std::equal(current.begin() + ref1::UUID, current.begin() + ref1::UUID + ref1::UUID_SIZE,
                    part.begin() + ref1::UUID))
        return "UUID is not the board's";
    if (byte_sum(part, ref1::UUID, ref1::UUID_SIZE + 1) !=
        byte_sum(old_image, ref1::UUID, ref1::UUID_SIZE + 1))
        return "UUID moved its area's sum";
    mark(ref1::UUID, ref1::UUID_SIZE + 1);
    mark(ref1::EXTENDED_CHECKSUM, ref1::EXTENDED_CHECKSUM_SIZE);
    for (std::uint32_t b = 0; b < part.size(); ++b) {
        if (identity[b]) continue;
        const bool settings = b - ref1::SETTINGS < ref1::SETTINGS_SIZE;
        if (part[b] != (settings ? current[b] : old_image[b]))
            return "byte " + hex(b) + " is neither the image's nor the board's";
    }
    if (!testing::image_sums_hold_for(part)) return "image sums do not hold";
    return {};
}

// The expectation is one update's result, run outside the timing and held to the check
// above, rather than computed: computing it would mean redoing the balance bytes and the
// extended checksum the way the program does. Each timed run must then leave the same
// bytes. Made once, however often the benchmark is started.
const Update& reference_expectation() {
    static const Update expectation = [] {
        Update u;
        TemporaryFolder folder;
        sim::Machine machine(reference_config(folder));
        Program program(machine);
        const sim::RunEnd end =
            sim::run_program(machine, program, [](Program& p) { run_flash_update(p); });
        if (end.how != sim::RunEnd::How::reset || program.run.fatal_error_number != 0) {
            u.error = "first update did not end in a restart: " + end.message;
            return u;
        }
        std::vector<std::uint8_t> part = machine.flash_sockets().front()->part().cells();
        const std::string wrong = wrong_in_ref1_part(part);
        if (wrong.empty()) {
            u.expected = std::move(part);
        } else {
            u.error = "first update: " + wrong;
        }
        return u;
    }();
    return expectation;
}

Update reference_update(const TemporaryFolder& folder) {
    Update u = reference_expectation();
    u.config = reference_config(folder);
    return u;
}

Update four_mb_update(const TemporaryFolder& folder) {
    const fs::path disk = folder.path() / "disk";
    fs::create_directory(disk);
    Update u;
    u.expected = four_mb_image(2, "01/05/27");
    write_file(disk / "PLATFORM.BIN", four_mb_module());
    write_file(disk / "NEW.ROM", u.expected);
    write_file(folder.path() / "part.bin", four_mb_image(1, "12/16/26"));

    u.config.name = "4 MB board";
    u.config.drive_files.clear();
    u.config.disk_dir = disk;
    u.config.arguments = {"/V", "NEW.ROM"};
    sim::FlashConfig part;
    part.part = FOUR_MB_PART;
    part.contents_file = folder.path() / "part.bin";
    part.write_enable = sim::BoardLine::on;  // the module opens nothing itself
    u.config.flash = {part};
    return u;
}

struct HostTime {
    double wall_s = 0;
    double cpu_s = 0;
};

// Runs the update once per iteration on a machine fresh from power-on (built outside the
// timing); gives the mean host time of the runs themselves.
HostTime run_updates(benchmark::State& state, const Update& u) {
    HostTime host;
    if (!u.error.empty()) {
        state.SkipWithError(u.error.c_str());
        return host;
    }
    double virtual_s = 0;
    double cycles = 0;
    double skipped_s = 0;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto machine = std::make_unique<sim::Machine>(u.config);
        auto program = std::make_unique<Program>(*machine);
        state.ResumeTiming();

        const Clock::time_point start = Clock::now();
        const double cpu_start = cpu_seconds();
        const sim::RunEnd end =
            sim::run_program(*machine, *program, [](Program& p) { run_flash_update(p); });
        host.cpu_s += cpu_seconds() - cpu_start;
        host.wall_s += seconds_since(start);

        state.PauseTiming();
        virtual_s = static_cast<double>(end.t_ns) / 1e9;
        cycles += static_cast<double>(machine->cycles());
        skipped_s += static_cast<double>(machine->fast_forward().skipped_ns()) / 1e9;
        const bool done = end.how == sim::RunEnd::How::reset &&
                          program->run.fatal_error_number == 0 &&
                          machine->flash_sockets().front()->part().cells() == u.expected;
        if (!done) {
            ++failures;
            state.SetLabel(end.message);
        }
        program.reset();
        machine.reset();
        state.ResumeTiming();
    }
    const double runs = std::max<double>(1, static_cast<double>(state.iterations()));
    host.wall_s /= runs;
    host.cpu_s /= runs;
    cycles /= runs;
    state.counters["host_s"] = host.wall_s;
    state.counters["cpu_s"] = host.cpu_s;
    state.counters["virtual_s"] = virtual_s;
    state.counters["skipped_s"] = skipped_s / runs;
    state.counters["cycles"] = cycles;
    // What one simulated bus or port cycle costs the host, with the program's own work.
    state.counters["ns_per_cycle"] = cycles > 0 ? host.cpu_s * 1e9 / cycles : 0;
    state.counters["failures"] = failures;
    return host;
}

// The 4 MB update's host time, for flashrom's ratios when both run in one process.
std::optional<HostTime> four_mb_host;

void whole_update_reference(benchmark::State& state) {
    TemporaryFolder folder;
    run_updates(state, reference_update(folder));
}
// A run takes tens of milliseconds: a second of them keeps the mean steady.
BENCHMARK(whole_update_reference)
    ->Name("whole_update/reference")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void whole_update_4mb(benchmark::State& state) {
    TemporaryFolder folder;
    four_mb_host = run_updates(state, four_mb_update(folder));
}
BENCHMARK(whole_update_4mb)->Name("whole_update/4mb")->Unit(benchmark::kMillisecond)->Iterations(3);

// flashrom is an optional tool of this benchmark only; Debian puts it in /usr/sbin, which
// an ordinary user's PATH may lack.
std::optional<fs::path> find_flashrom() {
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            if (end > at) folders.emplace_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
    folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / "flashrom";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct ChildRun {
    bool ok = false;
    double wall_s = 0;
    double cpu_s = 0;  // the child's user and system time
};

// Its output goes to /dev/null: only the exit status and the chip's contents count.
ChildRun run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.wall_s = seconds_since(start);
    const auto tv = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    run.cpu_s = tv(usage.ru_utime) + tv(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// flashrom's dummy programmer emulating a 4 MB chip that holds the old image, written
// with the new one and verified (-w verifies unless told not to): the same two images as
// whole_update/4mb.
void flashrom_4mb_write_verify(benchmark::State& state) {
    const std::optional<fs::path> flashrom = find_flashrom();
    if (!flashrom) {
        state.SkipWithError(
            "flashrom not found (Debian package flashrom): nothing to compare with");
        return;
    }
    TemporaryFolder folder;
    const fs::path chip = folder.path() / "chip.bin";
    const fs::path old_image = folder.path() / "old.bin";
    const fs::path new_image = folder.path() / "new.bin";
    const std::vector<std::uint8_t> expected = four_mb_image(2, "01/05/27");
    write_file(old_image, four_mb_image(1, "12/16/26"));
    write_file(new_image, expected);
    const std::vector<std::string> argv = {
        flashrom->string(), "-p",
        std::string("dummy:emulate=") + FLASHROM_CHIP + ",image=" + chip.string(), "-w",
        new_image.string()};

    double wall_s = 0;
    double cpu_s = 0;
    int failures = 0;
    for (auto _ : state) {
        fs::copy_file(old_image, chip, fs::copy_options::overwrite_existing);
        const ChildRun run = run_child(argv);
        state.SetIterationTime(run.wall_s);
        wall_s += run.wall_s;
        cpu_s += run.cpu_s;
        failures += !run.ok || read_file(chip) != expected;
    }
    const double runs = std::max<double>(1, static_cast<double>(state.iterations()));
    wall_s /= runs;
    cpu_s /= runs;
    state.counters["host_s"] = wall_s;
    state.counters["cpu_s"] = cpu_s;
    state.counters["failures"] = failures;
    // whole_update/4mb's time over flashrom's: by the wall clock, and by processor time.
    if (four_mb_host) {
        state.counters["kerfly_ratio"] = four_mb_host->wall_s / wall_s;
        state.counters["kerfly_cpu_ratio"] = four_mb_host->cpu_s / cpu_s;
    }
}
BENCHMARK(flashrom_4mb_write_verify)
    ->Name("flashrom/4mb_write_verify")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
