// Host cost of the console's drawing: every cell goes to the text buffer as a bus cycle.
#include <benchmark/benchmark.h>

#include "console/checklist.h"
#include "console/screen.h"
#include "ground/program.h"
#include "sim/machine/machine.h"

namespace {

using namespace kerfly;

sim::MachineConfig console_bench_config() {
    sim::MachineConfig config;
    config.time_limit_s = 1'000'000'000;  // redraws add up to far more than an hour
    return config;
}

// A full redraw of the checklist: 62 x 18 framed cells and 79 shadow cells.
void draw_checklist_window(benchmark::State& state) {
    sim::Machine machine(console_bench_config());
    Program program(machine);
    setup_status_screen(program);
    for (auto _ : state) draw_window(program, program.console.checklist_window);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(draw_checklist_window);

// What a block-programming step costs on the screen: a progress line and its redraw.
void show_progress_step(benchmark::State& state) {
    sim::Machine machine(console_bench_config());
    Program program(machine);
    setup_status_screen(program);
    std::uint16_t done = 0;
    for (auto _ : state) {
        show_progress(program, program.console.checklist_window, "Read in", done, 1024);
        done = static_cast<std::uint16_t>((done + 1) & 1023);
    }
}
BENCHMARK(show_progress_step);

}  // namespace
