// Host cost of checking a 4 MB image's standard and extended sums on the simulated
// machine, against a plain loop adding the same bytes in host memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ground/program.h"
#include "image/image_blocks.h"
#include "image/image_checksum.h"
#include "machine/memory.h"
#include "sim/machine/machine.h"
#include "tools/image_builder/image_builder.h"

namespace {

using namespace kerfly;

constexpr std::uint32_t FOUR_MB = 4u << 20;
constexpr LinearAddress IMAGE_BASE = 0x200000;

sim::MachineConfig bench_config() {
    sim::MachineConfig config;
    config.time_limit_s = 1'000'000'000;
    return config;
}

struct ImageMachine {
    ImageMachine() : machine(bench_config()), program(machine) {
        enter_flat_mode(program);
        program.image.rom_image = {IMAGE_BASE, FOUR_MB, FOUR_MB};
        machine.write_block(IMAGE_BASE, image);
        program.run.options |= OPT_CS;
    }
    std::vector<std::uint8_t> image = tools::ImageBuilder::typical(FOUR_MB).build();
    sim::Machine machine;
    Program program;
};

// Both sums start where the lowest segment points, 1 MB below the end.
std::uint32_t sum_start(Program& p) {
    const LinearAddress sys = find_image_block(p, BLOCK_SYS);
    return segment_to_offset(p, read_word_at(p.hw, sys + sys_field::STD_CHECKSUM_SEGMENT));
}

void verify_4mb_image(benchmark::State& state) {
    ImageMachine m;
    const std::uint32_t bytes = 2 * (FOUR_MB - sum_start(m.program));
    for (auto _ : state) {
        verify_image_checksum(m.program);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(verify_4mb_image)->Unit(benchmark::kMillisecond);

// The floor: every byte the check reads, added once per sum, straight from host memory.
void host_byte_sum(benchmark::State& state) {
    ImageMachine m;
    const std::uint32_t start = sum_start(m.program);
    const std::uint32_t bytes = 2 * (FOUR_MB - start);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t i = start; i < FOUR_MB; ++i) sum += m.image[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(host_byte_sum)->Unit(benchmark::kMillisecond);

}  // namespace
