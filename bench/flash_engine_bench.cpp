// A whole part zeroed, erased, programmed and read back through the engine's own
// routines, block by block along the part's sectors, for one part of each command-set
// family. Beside host time it reports the virtual seconds each step took and the
// data sheet's typical time for it: the routines should add nothing but their polling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash/identify.h"
#include "ground/flash_device.h"
#include "ground/program.h"
#include "machine/memory.h"
#include "sim/flash/catalogue.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/machine.h"

namespace {

using namespace kerfly;
using sim::NS_PER_S;

constexpr LinearAddress ZERO_BYTE = 0x200000;
constexpr LinearAddress IMAGE = 0x300000;

// SST 28SF040A: the seven reads a board makes to lift the software protection the
// part powers up with.
constexpr std::uint32_t SST_UNPROTECT_READS[] = {0x1823, 0x1820, 0x1822, 0x0418,
                                                 0x041B, 0x0419, 0x041A};

double seconds(std::uint64_t ns) {
    return static_cast<double>(ns) / NS_PER_S;
}

struct Sheet {
    double program_s = 0;
    double erase_s = 0;
};

// Typical times for the whole part: every byte (or page) once, every sector once (or
// one chip erase where the part has no sectors of its own).
Sheet sheet_times(const sim::flash::PartSpec& s, bool chip_erase) {
    Sheet t;
    if (s.page_size != 0) {
        t.program_s = seconds(s.page_write.typical_ns) * (s.size_bytes / s.page_size);
        t.erase_s = 0;
    } else {
        t.program_s = seconds(s.byte_program.typical_ns) * s.size_bytes;
        std::uint32_t sectors = 0;
        for (const auto& run : s.sectors) sectors += run.count;
        t.erase_s = chip_erase || s.sector_erase.typical_ns == 0
                        ? seconds(s.chip_erase.typical_ns)
                        : seconds(s.sector_erase.typical_ns) * sectors;
    }
    return t;
}

void engine_whole_part(benchmark::State& state, const std::string& name) {
    sim::MachineConfig config;
    config.time_limit_s = 1'000'000'000;
    sim::FlashConfig flash;
    flash.part = name;
    flash.write_enable = sim::BoardLine::on;
    flash.vpp = sim::BoardLine::on;
    flash.boot_block_unlock = sim::BoardLine::on;
    config.flash = {flash};

    const FlashState table;
    std::uint16_t algorithm = 0;
    for (const FlashDevice& d : table.device_table) {
        if (d.maker_id != 0 &&
            sim::flash::single_spaced(device_row_name(d)) == sim::flash::single_spaced(name)) {
            algorithm = d.algorithm;
            break;
        }
    }
    const AlgorithmOps& ops = algorithm_table[algorithm];

    double zero_s = 0, erase_s = 0, program_s = 0, read_s = 0;
    int failures = 0;
    Sheet sheet;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<sim::Machine>(config);
        Program p(*m);
        enter_flat_mode(p);
        sim::flash::FlashPart& part = m->flash_sockets().front()->part();
        const std::uint32_t size = part.params().size_bytes;
        const LinearAddress base = 0u - size;
        std::vector<std::uint8_t> image(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
        }
        m->write8(ZERO_BYTE, 0x00);
        m->write_block(IMAGE, image);
        sheet = sheet_times(part.params(), ops.erase == &chip_erase_toggle);
        if (ops.program == &program_byte_dq7) {
            for (std::uint32_t a : SST_UNPROTECT_READS) m->read8(base + a);
        }
        state.ResumeTiming();

        std::uint64_t t = m->now();
        const auto lap = [&](double& into) {
            into = seconds(m->now() - t);
            t = m->now();
        };
        for (std::uint32_t s = 0; s < part.sector_count(); ++s) {
            const std::uint32_t at = part.sector_start(s);
            failures += ops.zero(p, base + at, ZERO_BYTE, part.sector_size(s), 0) != 0;
        }
        lap(zero_s);
        for (std::uint32_t s = 0; s < part.sector_count(); ++s) {
            const std::uint32_t at = part.sector_start(s);
            failures += ops.erase(p, base + at, IMAGE + at, part.sector_size(s), 0) != 0;
        }
        lap(erase_s);
        for (std::uint32_t s = 0; s < part.sector_count(); ++s) {
            const std::uint32_t at = part.sector_start(s);
            failures += ops.program(p, base + at, IMAGE + at, part.sector_size(s), 1) != 0;
        }
        lap(program_s);
        failures += compare_linear(*m, base, IMAGE, size) != 0;
        lap(read_s);

        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["zero_s"] = zero_s;
    state.counters["erase_s"] = erase_s;
    state.counters["sheet_erase_s"] = sheet.erase_s;
    state.counters["program_s"] = program_s;
    state.counters["sheet_program_s"] = sheet.program_s;
    state.counters["read_s"] = read_s;
    state.counters["failures"] = failures;
}

// One part per family: embedded algorithms with DQ7 and with toggle polling, page
// write, status register, 12 V quick pulse, 12 V embedded, 0x10 byte program.
BENCHMARK_CAPTURE(engine_whole_part, amd_29f040, std::string("AMD/TI-TMS 29F040"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, sst_39sf040, std::string("SST 39SF040"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, atmel_29c020, std::string("ATMEL 29C020"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, intel_28f004_bx_t, std::string("Intel 28F004 BX-T"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, intel_28f020, std::string("Intel 28F020"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, amd_28f020a, std::string("AMD 28F020A"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(engine_whole_part, sst_28sf040, std::string("SST 28SF040/28VF040A"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
