// Host cost of board code: one far call round trip, and x86 instructions per host second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "ground/data_layout.h"
#include "machine/memory.h"
#include "sim/machine/machine.h"

namespace {

using namespace kerfly;

constexpr std::uint16_t ENTRY = 0x0100;
constexpr std::uint16_t LOOP_COUNT = 50'000;

struct BoardMachine {
    BoardMachine() : machine(config()) {}

    static sim::MachineConfig config() {
        sim::MachineConfig c;
        c.time_limit_s = 1'000'000'000;  // benchmarks run far past an hour of machine time
        return c;
    }
    std::uint16_t module_segment() const {
        return static_cast<std::uint16_t>(machine.layout().data_segment +
                                          MODULE_BUFFER_OFFSET / 16);
    }
    template <std::size_t N>
    void load(const std::array<std::uint8_t, N>& code) {
        machine.bus().poke_block(linear_of(module_segment(), ENTRY), code);
    }
    std::uint16_t call() {
        const std::uint16_t words[] = {0, 0};
        return machine.far_call(module_segment(), ENTRY, words, "platform_init",
                                MODULE_BUFFER_SIZE);
    }

    sim::Machine machine;
};

void board_code_round_trip(benchmark::State& state) {
    BoardMachine m;
    m.load(std::array<std::uint8_t, 4>{
        0xB8, 0x01, 0x00,  // mov ax, 1
        0xCB,              // retf
    });
    for (auto _ : state) benchmark::DoNotOptimize(m.call());
}
BENCHMARK(board_code_round_trip);

void board_code_loop(benchmark::State& state) {
    BoardMachine m;
    m.load(std::array<std::uint8_t, 6>{
        0xB9, static_cast<std::uint8_t>(LOOP_COUNT), static_cast<std::uint8_t>(LOOP_COUNT >> 8),
        // mov cx, LOOP_COUNT
        0xE2, 0xFE,  // loop $
        0xCB,        // retf
    });
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.call());
        instructions += LOOP_COUNT + 2;
    }
    state.counters["instructions_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(board_code_loop);

}  // namespace
