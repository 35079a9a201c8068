// Whole updates, from the command line to the restart, on the reference machine and on
// a board with a 4 MB part; and flashrom writing and verifying a 4 MB chip of its dummy
// programmer, when it is installed, for scale. Host time is what is measured; a run that
// did not end in a restart with the part holding the new image counts in `failures`.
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
#include <filesystem>
#include <fstream>
#include <memory>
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
};

Update reference_update(const TemporaryFolder& folder) {
    Update u;
    // Only the description's own files on drive C:, none from wherever the bench runs.
    u.config.disk_dir = folder.path();
    const auto image = sim::built_in_file("ref/IMAGE.ROM");
    u.expected.assign(image.begin(), image.end());
    // The board keeps its settings sector (the BCPNVS area) as its part held it.
    constexpr std::size_t SETTINGS = 0x3A000, SETTINGS_SIZE = 0x2000;
    const auto current = sim::built_in_file("ref/CURRENT.ROM");
    std::copy_n(current.begin() + SETTINGS, SETTINGS_SIZE, u.expected.begin() + SETTINGS);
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
    double virtual_s = 0;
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
    state.counters["host_s"] = host.wall_s;
    state.counters["cpu_s"] = host.cpu_s;
    state.counters["virtual_s"] = virtual_s;
    state.counters["failures"] = failures;
    return host;
}

// The 4 MB update's host time, for flashrom's ratios when both run in one process.
std::optional<HostTime> four_mb_host;

void whole_update_reference(benchmark::State& state) {
    TemporaryFolder folder;
    run_updates(state, reference_update(folder));
}
BENCHMARK(whole_update_reference)->Name("whole_update/reference")->Unit(benchmark::kMillisecond);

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
