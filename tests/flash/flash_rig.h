// A machine with one simulated flash part at the top of 4 GB, its write enable and VPP
// on, for tests that call the flash routines as block programming does: in flat mode,
// at the addresses where the processor sees the part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bus_log.h"
#include "machine/memory.h"
#include "sim/flash/flash_socket.h"
#include "support/test_machine.h"

namespace kerfly::testing {

struct FlashRig {
    explicit FlashRig(const std::string& part_name,
                      const std::function<void(sim::FlashConfig&)>& adjust = {},
                      const std::function<void(sim::MachineConfig&)>& adjust_machine = {})
        : t(config(part_name, adjust, adjust_machine)), log(t.machine, base()), program(log) {}

    sim::flash::FlashPart& part() { return t.machine.flash_sockets().front()->part(); }
    std::uint32_t size() { return part().params().size_bytes; }
    // Where the processor sees the part's first byte.
    LinearAddress base() { return 0u - size(); }
    std::vector<std::uint8_t>& cells() { return part().cells(); }

    // Runs body as the program, in flat mode, with its flash cycles going through the
    // log (recorded while log.recording is set). The machine's ending is returned for
    // tests that expect the body to finish (RunEnd::How::returned).
    sim::RunEnd run(const std::function<void(Program&)>& body) {
        return sim::run_program(t.machine, program, [&](Program& p) {
            enter_flat_mode(p);
            body(p);
        });
    }
    // Virtual time now, in nanoseconds.
    std::uint64_t now_ns() { return t.machine.clock().now(); }

    // Scratch memory in extended RAM, for source bytes.
    static constexpr LinearAddress SCRATCH = 0x200000;

    TestMachine t;
    BusLog log;
    Program program;

  private:
    static sim::MachineConfig config(
        const std::string& part_name, const std::function<void(sim::FlashConfig&)>& adjust,
        const std::function<void(sim::MachineConfig&)>& adjust_machine) {
        sim::FlashConfig f;
        f.part = part_name;
        f.write_enable = sim::BoardLine::on;
        f.vpp = sim::BoardLine::on;
        f.boot_block_unlock = sim::BoardLine::on;
        if (adjust) adjust(f);
        sim::MachineConfig c;
        c.flash = {std::move(f)};
        if (adjust_machine) adjust_machine(c);
        return c;
    }
};

}  // namespace kerfly::testing
