#include "app/host.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/chart.h"
#include "app/event_fan_out.h"
#include "app/live_screen.h"
#include "app/plan.h"
#include "app/postmortem.h"
#include "app/real_hardware.h"
#include "app/run_signals.h"
#include "app/screenshot.h"
#include "app/screenshot_series.h"
#include "app/terminal.h"
#include "app/trace.h"
#include "app/vga_font.h"
#include "sim/board/vga.h"
#include "sim/config/saved_file.h"
#include "sim/dos/dos.h"
#include "sim/machine/machine.h"

namespace kerfly::app {

const char* const host_usage =
    "usage: kerfly [HOST OPTIONS] [--] [KERFLY ARGUMENTS...]\n"
    "  --machine FILE   machine description (TOML); default: the built-in reference machine\n"
    "  --disk DIR       host folder that is drive C: (default: the current folder)\n"
    "  --keys K1,K2,... keys for the run's key waits, in order (Enter, Esc, Y, N, F1, ...)\n"
    "  --trace FILE     JSON Lines trace: port 0x80, tones, CMOS, keys, DOS calls, flash\n"
    "                   commands, the end\n"
    "  --screen FILE    final screen as 25 lines of UTF-8 text\n"
    "  --screenshot PNG final screen as a 720 x 400 picture in the VGA font and colours\n"
    "  --plan           dry run: the update up to its checks before the first write, then\n"
    "                   the plan and their verdict; the machine and its files stay as they were\n"
    "  --chart FILE     timeline of the run on the virtual clock as an HTML page\n"
    "  --screenshots DIR the screen at each key press (01-key-Enter.png, ...) and the\n"
    "                   last one (last.png), pictures as --screenshot draws them\n"
    "  --real-hardware  let a description pass the flash socket and ports through to this\n"
    "                   computer's own hardware (/dev/mem, I/O ports; as root): it can\n"
    "                   rewrite the real BIOS; refused without it\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

const char* const host_version = "kerfly " KERFLY_VERSION "\n";

namespace {

std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    std::string current;
    for (const char c : list) {
        if (c == ',') {
            if (!current.empty()) items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) items.push_back(current);
    return items;
}

// The --trace file, or for a chart alone a temporary one removed afterwards.
struct ChartTrace {
    explicit ChartTrace(const HostOptions& options) : path(options.trace_file) {
        if (path.empty() && !options.chart_file.empty()) {
            path = (std::filesystem::temp_directory_path() /
                    ("kerfly-chart-" + std::to_string(getpid()) + ".jsonl"))
                       .string();
            temporary = true;
        }
    }
    ~ChartTrace() {
        std::error_code ignored;
        if (temporary) std::filesystem::remove(path, ignored);
    }
    ChartTrace(const ChartTrace&) = delete;
    ChartTrace& operator=(const ChartTrace&) = delete;

    std::string path;
    bool temporary = false;
};

void print_summary(const sim::MachineConfig& config, const sim::RunEnd& end, int status,
                   bool stopped_for_plan = false) {
    char when[32];
    std::snprintf(when, sizeof when, "%.6f", static_cast<double>(end.t_ns) / 1e9);
    if (stopped_for_plan) {
        std::cerr << "kerfly: " << config.name << ": dry run stopped before the first write at "
                  << when << " s virtual time; exit status " << status << "\n";
        return;
    }
    std::cerr << "kerfly: " << config.name << " ended by " << sim::how_name(end.how);
    if (end.how == sim::RunEnd::How::exit) std::cerr << " with code " << end.code;
    if (!end.message.empty()) std::cerr << " (" << end.message << ")";
    std::cerr << " at " << when << " s virtual time; exit status " << status << "\n";
}

}  // namespace

std::optional<HostOptions> parse_host_options(const std::vector<std::string>& args,
                                              std::string& error) {
    HostOptions o;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.rfind("--", 0) != 0) break;
        if (a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
        if (a == "--real-hardware") {
            o.real_hardware = true;
            continue;
        }
        if (a == "--plan") {
            o.plan = true;
            continue;
        }
        std::string* value = nullptr;
        std::string keys;
        if (a == "--machine")
            value = &o.machine_file;
        else if (a == "--disk")
            value = &o.disk_dir;
        else if (a == "--keys")
            value = &keys;
        else if (a == "--trace")
            value = &o.trace_file;
        else if (a == "--screen")
            value = &o.screen_file;
        else if (a == "--screenshot")
            value = &o.screenshot_file;
        else if (a == "--screenshots")
            value = &o.screenshots_dir;
        else if (a == "--chart")
            value = &o.chart_file;
        if (!value) {
            error = "unknown host option " + a;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return std::nullopt;
        }
        *value = args[++i];
        for (const std::string& k : split_list(keys)) {
            if (!sim::key_by_name(k)) {
                error = "--keys: unknown key \"" + k + "\"";
                return std::nullopt;
            }
            o.keys.push_back(k);
        }
    }
    o.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return o;
}

int exit_status(const sim::RunEnd& end, const Program& program) {
    switch (end.how) {
        case sim::RunEnd::How::exit:
            return end.code & 0xFF;
        case sim::RunEnd::How::reset:
        case sim::RunEnd::How::halt:
            return static_cast<std::uint8_t>(program.run.fatal_error_number);
        case sim::RunEnd::How::time_limit:
            return STATUS_TIME_LIMIT;
        case sim::RunEnd::How::power_loss:
            return STATUS_POWER_LOSS;
        case sim::RunEnd::How::fault:
        case sim::RunEnd::How::returned:
            return STATUS_MACHINE_FAULT;
        case sim::RunEnd::How::signal:
            return 128 + end.code;  // as a shell reports a process the signal ended
    }
    return STATUS_MACHINE_FAULT;
}

int run_host(const HostOptions& options, const std::function<void(Program&)>& body) {
    sim::MachineConfig config = options.machine_file.empty()
                                    ? sim::built_in_machine(options.disk_dir)
                                    : sim::load_machine_config(options.machine_file);
    config.disk_dir = options.disk_dir;
    config.arguments = options.arguments;
    for (const std::string& k : options.keys) config.keys.push_back(k);
    if (options.plan) prepare_dry_run(config);

    // A missing font is found out before the run, not after it.
    std::optional<VgaFont> font;
    if (!options.screenshot_file.empty() || !options.screenshots_dir.empty()) {
        std::string error;
        font = find_vga_font(error);
        if (!font) {
            std::cerr << "kerfly: "
                      << (options.screenshot_file.empty() ? "--screenshots" : "--screenshot")
                      << ": " << error << "\n";
            return STATUS_HOST_ERROR;
        }
    }
    if (!options.screenshots_dir.empty()) {
        std::string error;
        if (!prepare_screenshot_folder(options.screenshots_dir, error)) {
            std::cerr << "kerfly: --screenshots: " << error << "\n";
            return STATUS_HOST_ERROR;
        }
    }

    const std::string description =
        options.machine_file.empty() ? config.name : options.machine_file;
    if (const auto refusal =
            real_hardware_refusal(config, description, options.real_hardware, geteuid())) {
        std::cerr << "kerfly: " << *refusal << "\n";
        return STATUS_HOST_ERROR;
    }
    std::unique_ptr<sim::HostPorts> host_ports;
    std::optional<sim::HostAccess> host;
    if (options.real_hardware) {
        host_ports = sim::real_host_ports();
        host.emplace(sim::HostAccess{*host_ports});
    }

    sim::Machine machine(config, host ? &*host : nullptr);
    Program program(machine);
    // In place before the trace's first line, so every trace gets its end line.
    SignalStop stop;
    EventFanOut events;

    // The chart is drawn from the trace, so a chart of an old trace is the same picture.
    const ChartTrace chart_trace(options);
    std::unique_ptr<TraceWriter> trace;
    if (!chart_trace.path.empty()) {
        trace = std::make_unique<TraceWriter>(chart_trace.path, machine);
        if (!trace->ok()) {
            std::cerr << "kerfly: cannot write " << chart_trace.path << "\n";
            return STATUS_HOST_ERROR;
        }
        events.add(trace.get());
    }
    std::unique_ptr<ScreenshotSeries> shots;
    if (!options.screenshots_dir.empty()) {
        shots = std::make_unique<ScreenshotSeries>(machine.vga(), *font, options.screenshots_dir);
        events.add(shots.get());
    }

    PlanWatch plan_watch;
    if (options.plan) {
        prepare_dry_run(program);
        events.add(&plan_watch);
    }
    // A dry run is a report: no live screen, and key waits take Enter.
    const bool terminal = options.use_terminal && !options.plan;
    std::unique_ptr<LiveScreen> live;
    if (terminal && isatty(STDOUT_FILENO)) {
        live = std::make_unique<LiveScreen>(machine, program.run.state);
        events.add(live.get());
    }
    events.add(&stop);
    machine.dos().set_output_sink([&live](std::string_view text) {
        if (live) {
            live->write_output(text);
            return;
        }
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
    });
    if (terminal && isatty(STDIN_FILENO)) {
        machine.typist().set_key_source([&live, &stop]() {
            if (live) live->show();
            stop.stop_if_signalled();
            auto key = read_terminal_key();
            stop.stop_if_signalled();
            return key;
        });
    }
    machine.set_events(&events);

    const PartContents before = part_contents(machine);
    const sim::RunEnd end = sim::run_program(machine, program, body);
    // Back on the normal screen before anything more is said.
    if (live) live->finish();
    const int status = exit_status(end, program);
    const std::vector<PostMortem> post = post_mortem(machine, program, before);
    int result = status;
    if (trace) {
        for (const PostMortem& report : post)
            trace->postmortem(end.t_ns, postmortem_fields(report));
        trace->end(end, status);
        if (!trace->ok()) {
            std::cerr << "kerfly: cannot write " << chart_trace.path << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    machine.set_events(nullptr);

    std::optional<Plan> plan;
    if (options.plan) {
        plan = read_plan(machine, program, end, status, plan_watch);
        std::cout << plan_text(*plan);
        std::cout.flush();
    }
    try {
        if (!options.plan) machine.save_state();
    } catch (const sim::SaveError& e) {
        std::cerr << "kerfly: " << e.message << "\n";
        result = STATUS_HOST_ERROR;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "kerfly: " << e.what() << "\n";
        result = STATUS_HOST_ERROR;
    }
    if (!options.screen_file.empty()) {
        std::ofstream screen(options.screen_file, std::ios::trunc);
        for (const std::string& row : machine.vga().screen_lines()) screen << row << '\n';
        if (!screen) {
            std::cerr << "kerfly: cannot write " << options.screen_file << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    if (!options.screenshot_file.empty()) {
        std::string error;
        if (!write_screenshot(machine.vga(), *font, options.screenshot_file, error)) {
            std::cerr << "kerfly: " << error << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    if (shots) {
        std::string error;
        if (!shots->finish(error)) {
            std::cerr << "kerfly: --screenshots: " << error << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    if (!options.chart_file.empty()) {
        std::string error;
        std::string title = "kerfly";
        for (const std::string& a : options.arguments) title += " " + a;
        if (!write_chart(chart_trace.path, options.chart_file, title, error)) {
            std::cerr << "kerfly: --chart: " << error << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    for (const PostMortem& report : post) print_post_mortem(std::cerr, report);
    print_summary(config, end, status, plan && plan->would_update);
    return result;
}

}  // namespace kerfly::app
