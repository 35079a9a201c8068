// Host cost of flash bus cycles, idle and busy, and of programming a whole 4 MB JEDEC
// part through raw cycles as a utility would: unlock, A0, data, then DQ7 polling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "ground/program.h"
#include "machine/memory.h"
#include "sim/flash/jedec_part.h"
#include "sim/machine/machine.h"

namespace {

using namespace kerfly;
using sim::NS_PER_S;
using sim::NS_PER_US;
using sim::flash::Faults;
using sim::flash::JedecPart;
using sim::flash::PartSpec;

constexpr std::uint32_t FOUR_MB = 4u << 20;
constexpr std::uint32_t FLASH_BASE = 0u - FOUR_MB;  // the top of 4 GB
// An 8-bit ISA memory cycle at 8.33 MHz with its wait states.
constexpr std::uint32_t FLASH_CYCLE_NS = 720;
constexpr std::uint32_t UNLOCK_FIRST = 0x555;
constexpr std::uint32_t UNLOCK_SECOND = 0x2AA;

PartSpec am29f032b_like() {
    PartSpec s;
    s.name = "Am29F032B-like";
    s.maker_id = 0x01;
    s.device_id = 0x41;
    s.size_bytes = FOUR_MB;
    s.sectors = {{64, 64 * 1024}};
    s.unlock = {UNLOCK_FIRST, UNLOCK_SECOND, 0x7FF};
    s.byte_program = {7 * NS_PER_US, 300 * NS_PER_US};
    s.sector_erase = {1 * NS_PER_S, 8 * NS_PER_S};
    s.chip_erase = {64 * NS_PER_S, 256 * NS_PER_S};
    return s;
}

sim::MachineConfig bench_config() {
    sim::MachineConfig config;
    config.time_limit_s = 1'000'000'000;
    return config;
}

struct FlashMachine {
    explicit FlashMachine(Faults faults = {})
        : machine(bench_config()),
          program(machine),
          part(am29f032b_like(), machine.clock(), std::move(faults)) {
        machine.bus().map_device(FLASH_BASE, FOUR_MB, &part, FLASH_CYCLE_NS);
        enter_flat_mode(program);
    }
    sim::Machine machine;
    Program program;
    JedecPart part;
};

void flash_read_idle(benchmark::State& state) {
    FlashMachine f;
    std::uint32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.machine.read8(FLASH_BASE + offset));
        offset = (offset + 1) & (FOUR_MB - 1);
    }
}
BENCHMARK(flash_read_idle);

// Status reads of a chip erase that never ends.
void flash_read_busy(benchmark::State& state) {
    Faults faults;
    faults.erase_never_completes = true;
    FlashMachine f(faults);
    for (const auto& [offset, value] : {std::pair{UNLOCK_FIRST, 0xAA},
                                        {UNLOCK_SECOND, 0x55},
                                        {UNLOCK_FIRST, 0x80},
                                        {UNLOCK_FIRST, 0xAA},
                                        {UNLOCK_SECOND, 0x55},
                                        {UNLOCK_FIRST, 0x10}}) {
        f.machine.write8(FLASH_BASE + offset, static_cast<std::uint8_t>(value));
    }
    std::uint32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.machine.read8(FLASH_BASE + offset));
        offset = (offset + 1) & (FOUR_MB - 1);
    }
}
BENCHMARK(flash_read_busy);

void flash_program_4mb(benchmark::State& state) {
    std::uint64_t virtual_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<FlashMachine>();
        state.ResumeTiming();
        sim::Machine& m = f->machine;
        const std::uint64_t start = m.now();
        for (std::uint32_t offset = 0; offset < FOUR_MB; ++offset) {
            const auto data = static_cast<std::uint8_t>(offset * 7 + (offset >> 12));
            m.write8(FLASH_BASE + UNLOCK_FIRST, 0xAA);
            m.write8(FLASH_BASE + UNLOCK_SECOND, 0x55);
            m.write8(FLASH_BASE + UNLOCK_FIRST, 0xA0);
            m.write8(FLASH_BASE + offset, data);
            while ((m.read8(FLASH_BASE + offset) ^ data) & 0x80) {
            }
        }
        virtual_ns = m.now() - start;
        state.PauseTiming();
        benchmark::DoNotOptimize(f->part.cells().data());
        f.reset();
        state.ResumeTiming();
    }
    state.counters["virtual_s"] = static_cast<double>(virtual_ns) / NS_PER_S;
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(flash_program_4mb)->Unit(benchmark::kMillisecond);

// The same through the socket a machine description builds: the catalogue's Am29F032B,
// its write gating, bus-cycle count and command reports (to an observer that ignores them).
void flash_program_4mb_described(benchmark::State& state) {
    sim::MachineConfig config = bench_config();
    sim::FlashConfig flash;
    flash.part = "AMD 29F032B";
    flash.write_enable = sim::BoardLine::on;
    config.flash = {flash};
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<sim::Machine>(config);
        Program program(*m);
        enter_flat_mode(program);
        state.ResumeTiming();
        for (std::uint32_t offset = 0; offset < FOUR_MB; ++offset) {
            const auto data = static_cast<std::uint8_t>(offset * 7 + (offset >> 12));
            m->write8(FLASH_BASE + UNLOCK_FIRST, 0xAA);
            m->write8(FLASH_BASE + UNLOCK_SECOND, 0x55);
            m->write8(FLASH_BASE + UNLOCK_FIRST, 0xA0);
            m->write8(FLASH_BASE + offset, data);
            while ((m->read8(FLASH_BASE + offset) ^ data) & 0x80) {
            }
        }
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * FOUR_MB);
}
BENCHMARK(flash_program_4mb_described)->Unit(benchmark::kMillisecond);

}  // namespace
