#include "fuzz/support/fuzz_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/host.h"
#include "app/plan.h"
#include "app/postmortem.h"
#include "app/program_entry.h"
#include "sim/config/saved_file.h"
#include "sim/dos/dos.h"
#include "sim/machine/machine.h"

namespace kerfly::fuzz {

namespace {

constexpr std::uint64_t MAX_TIME_S = 60;
constexpr std::uint64_t MAX_BOARD_INSTRUCTIONS = 2'000'000;
constexpr std::uint32_t MAX_RAM_KB = 65536;

std::filesystem::path make_disk() {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
    return base / ("kerfly-fuzz-" + std::to_string(getpid()));
}

const std::filesystem::path& disk_path() {
    static const std::filesystem::path path = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(disk_path(), ignored);
        });
        return make_disk();
    }();
    return path;
}

bool inside_disk(const std::filesystem::path& file) {
    if (file.empty()) return true;
    const std::filesystem::path normal = file.lexically_normal();
    const auto [end, ignored] =
        std::mismatch(disk_path().begin(), disk_path().end(), normal.begin(), normal.end());
    return end == disk_path().end() &&
           std::find(normal.begin(), normal.end(), "..") == normal.end();
}

}  // namespace

std::vector<std::string_view> split_sections(const std::uint8_t* data, std::size_t size,
                                             std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> sections;
    while (sections.size() + 1 < count) {
        const std::size_t mark = rest.find(SECTION_MARK);
        if (mark == std::string_view::npos) break;
        sections.push_back(rest.substr(0, mark));
        rest.remove_prefix(mark + SECTION_MARK.size());
    }
    sections.push_back(rest);
    return sections;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

const std::filesystem::path& fresh_disk() {
    std::filesystem::remove_all(disk_path());
    std::filesystem::create_directories(disk_path());
    return disk_path();
}

void write_disk_file(const std::string& name, std::string_view bytes) {
    std::ofstream out(disk_path() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", (disk_path() / name).c_str());
        std::abort();
    }
}

bool keeps_to_disk(const sim::MachineConfig& config) {
    if (sim::passes_through(config)) return false;
    if (!inside_disk(config.cmos_file)) return false;
    for (const sim::DriveFile& file : config.drive_files) {
        if (!inside_disk(file.host_file)) return false;
    }
    for (const sim::FlashConfig& flash : config.flash) {
        if (!inside_disk(flash.contents_file) || !inside_disk(flash.initial_contents)) return false;
    }
    return true;
}

void clamp_limits(sim::MachineConfig& config) {
    config.time_limit_s = std::min(config.time_limit_s, MAX_TIME_S);
    config.board_instructions = std::min(config.board_instructions, MAX_BOARD_INSTRUCTIONS);
    config.ram_kb = std::min(config.ram_kb, MAX_RAM_KB);
}

sim::MachineConfig reference_machine() {
    sim::MachineConfig config;
    config.disk_dir = disk_path();
    clamp_limits(config);
    return config;
}

bool run_on_fresh_machine(sim::MachineConfig config, bool dry,
                          const std::function<void(Program&)>& body) {
    if (dry) app::prepare_dry_run(config);
    std::optional<sim::Machine> machine;
    try {
        machine.emplace(config);
    } catch (const sim::ConfigError&) {
        return false;
    } catch (const std::invalid_argument&) {
        // A part whose parameters do not hold together; the executable refuses it too.
        return false;
    }
    Program program(*machine);
    if (dry) app::prepare_dry_run(program);
    app::PlanWatch watch;
    if (dry) machine->set_events(&watch);
    machine->dos().set_output_sink([](std::string_view) {});

    const app::PartContents before = app::part_contents(*machine);
    const sim::RunEnd end = sim::run_program(*machine, program, body ? body : app::program_entry);
    if (end.how == sim::RunEnd::How::fault && end.message.rfind("simulator failure", 0) == 0) {
        std::fprintf(stderr, "fuzz: %s\n", end.message.c_str());
        std::abort();
    }
    const int status = app::exit_status(end, program);
    std::ostringstream report;
    for (const app::PostMortem& post : app::post_mortem(*machine, program, before)) {
        app::print_post_mortem(report, post);
    }
    machine->set_events(nullptr);
    if (dry) {
        report << app::plan_text(app::read_plan(*machine, program, end, status, watch));
    } else {
        try {
            machine->save_state();
        } catch (const sim::SaveError&) {
        } catch (const std::filesystem::filesystem_error&) {
        }
    }
    return true;
}

}  // namespace kerfly::fuzz
