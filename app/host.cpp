#include "app/host.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/event_fan_out.h"
#include "app/live_screen.h"
#include "app/run_signals.h"
#include "app/screenshot.h"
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
    "  --help           this text\n";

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

void print_summary(const sim::MachineConfig& config, const sim::RunEnd& end, int status) {
    char when[32];
    std::snprintf(when, sizeof when, "%.6f", static_cast<double>(end.t_ns) / 1e9);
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

    // A missing font is found out before the run, not after it.
    std::optional<VgaFont> font;
    if (!options.screenshot_file.empty()) {
        std::string error;
        font = find_vga_font(error);
        if (!font) {
            std::cerr << "kerfly: --screenshot: " << error << "\n";
            return STATUS_HOST_ERROR;
        }
    }

    sim::Machine machine(config);
    Program program(machine);
    // In place before the trace's first line, so every trace gets its end line.
    SignalStop stop;
    EventFanOut events;

    std::unique_ptr<TraceWriter> trace;
    if (!options.trace_file.empty()) {
        trace = std::make_unique<TraceWriter>(options.trace_file, machine);
        if (!trace->ok()) {
            std::cerr << "kerfly: cannot write " << options.trace_file << "\n";
            return STATUS_HOST_ERROR;
        }
        events.add(trace.get());
    }

    std::unique_ptr<LiveScreen> live;
    if (options.use_terminal && isatty(STDOUT_FILENO)) {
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
    if (options.use_terminal && isatty(STDIN_FILENO)) {
        machine.typist().set_key_source([&live, &stop]() {
            if (live) live->show();
            stop.stop_if_signalled();
            auto key = read_terminal_key();
            stop.stop_if_signalled();
            return key;
        });
    }
    machine.set_events(&events);

    const sim::RunEnd end = sim::run_program(machine, program, body);
    // Back on the normal screen before anything more is said.
    if (live) live->finish();
    const int status = exit_status(end, program);
    int result = status;
    if (trace) {
        trace->end(end, status);
        if (!trace->ok()) {
            std::cerr << "kerfly: cannot write " << options.trace_file << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    machine.set_events(nullptr);

    try {
        machine.save_state();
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
    if (font) {
        std::string error;
        if (!write_screenshot(machine.vga(), *font, options.screenshot_file, error)) {
            std::cerr << "kerfly: " << error << "\n";
            result = STATUS_HOST_ERROR;
        }
    }
    print_summary(config, end, status);
    return result;
}

}  // namespace kerfly::app
