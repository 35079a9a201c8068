// Host cost of the simulated machine's cycles and of the linear-address operations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ground/program.h"
#include "machine/memory.h"
#include "machine/services.h"
#include "sim/machine/machine.h"

namespace {

using namespace kerfly;

constexpr std::uint32_t FOUR_MB = 4u << 20;
constexpr LinearAddress AREA_A = 0x00400000;
constexpr LinearAddress AREA_B = 0x00800000;

sim::MachineConfig bench_config() {
    sim::MachineConfig config;
    config.ram_kb = 16 * 1024;
    config.time_limit_s = 1'000'000'000;  // benchmarks run far past an hour of machine time
    return config;
}

// A machine in flat mode with 4 MB of pattern at AREA_A and a copy at AREA_B.
struct FlatMachine {
    FlatMachine() : machine(bench_config()), program(machine) {
        enter_flat_mode(program);
        std::vector<std::uint8_t> pattern(FOUR_MB);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i % 251);
        machine.write_block(AREA_A, pattern);
        machine.write_block(AREA_B, pattern);
    }
    sim::Machine machine;
    Program program;
};

void port_cycle(benchmark::State& state) {
    sim::Machine machine(bench_config());
    for (auto _ : state) benchmark::DoNotOptimize(machine.in8(0x80));
}
BENCHMARK(port_cycle);

void ram_bus_cycle(benchmark::State& state) {
    sim::Machine machine(bench_config());
    LinearAddress a = 0x30000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine.read8(a));
        a = (a + 1) & 0x3FFFF;
    }
}
BENCHMARK(ram_bus_cycle);

void copy_linear_4mb(benchmark::State& state) {
    FlatMachine f;
    for (auto _ : state) benchmark::DoNotOptimize(copy_linear(f.machine, AREA_B, AREA_A, FOUR_MB));
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(copy_linear_4mb);

void memcpy_4mb(benchmark::State& state) {
    std::vector<std::uint8_t> a(FOUR_MB, 1), b(FOUR_MB, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), FOUR_MB);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(memcpy_4mb);

void compare_linear_4mb(benchmark::State& state) {
    FlatMachine f;
    for (auto _ : state)
        benchmark::DoNotOptimize(compare_linear(f.machine, AREA_A, AREA_B, FOUR_MB));
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(compare_linear_4mb);

void memcmp_4mb(benchmark::State& state) {
    std::vector<std::uint8_t> a(FOUR_MB, 1), b(FOUR_MB, 1);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), FOUR_MB));
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(memcmp_4mb);

// A pattern whose first byte is rare in the area and which occurs only at its end.
void search_linear_4mb(benchmark::State& state) {
    FlatMachine f;
    const std::uint8_t pattern[] = {0xFE, 'B', 'C', 'P', 'S', 'Y', 'S', 0};
    const LinearAddress pattern_at = f.machine.data_segment() * 16u + 0x1000;
    f.machine.write_block(pattern_at, pattern);
    f.machine.write_block(AREA_A + FOUR_MB - 16, std::span(pattern, 7));
    for (auto _ : state)
        benchmark::DoNotOptimize(search_linear(f.machine, AREA_A, pattern_at, FOUR_MB));
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(search_linear_4mb);

void delay_one_second(benchmark::State& state) {
    sim::Machine machine(bench_config());
    for (auto _ : state) delay(machine, 0x0401);
}
BENCHMARK(delay_one_second)->Unit(benchmark::kMillisecond);

}  // namespace
