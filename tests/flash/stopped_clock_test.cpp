// The flash routines' waits on a machine whose real-time clock dies in the middle of the
// run: a part that never finishes must still end each routine, with its own failure,
// within a few times the time-outs it allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash_rig.h"

namespace kerfly::testing {
namespace {

// The longest one time-out lasts on a working clock.
constexpr double TIMEOUT_S = 4.0;
// The timers count a bus cycle to the part at a floor far below this machine's 720 ns,
// so bare reads stretch their bound the most: about nine times a time-out.
constexpr double WITHIN = 10;

using Adjust = std::function<void(sim::FlashConfig&)>;

void program_never_completes(sim::FlashConfig& f) {
    f.program_never_completes = true;
}
void erase_never_completes(sim::FlashConfig& f) {
    f.erase_never_completes = true;
}
// The erase completes but leaves the block's first byte not blank, so it goes out again,
// a second's wait after each.
void first_byte_stuck(sim::FlashConfig& f) {
    f.stuck_bits.push_back({0x2000, 0x01, 0x00});
}

struct Case {
    const char* routine;
    FlashOp op;
    const char* part;
    Adjust fault;
    std::uint32_t length;
    int allowed;  // time-outs the routine allows (erase_status: attempts)
    std::int16_t result;
};

// A wait of each kind: polls that consult the clock every time or every thousandth, a
// program re-issued on DQ5, status polls behind a 6 us or a 1 ms delay, and an erase
// re-issued with a 1 s wait.
const std::vector<Case> CASES = {
    {"sector_erase_4k", sector_erase_4k, "SST 39SF040", erase_never_completes, 0x1000, 3,
     FLASH_ERASE_FAILED},
    {"page_write_128", page_write_128, "ATMEL 29C010", program_never_completes, 128, 1,
     FLASH_WRITE_FAILED},
    {"program_jedec_short", program_jedec_short, "AMD 29F002T", program_never_completes, 1, 1,
     FLASH_WRITE_FAILED},
    {"program_status", program_status, "Intel 28F001 BX-T", program_never_completes, 1, 1,
     FLASH_WRITE_FAILED},
    {"erase_status", erase_status, "Intel 28F001 BX-T", erase_never_completes, 0x1000, 4,
     FLASH_ERASE_FAILED},
    {"sector_erase_pause", sector_erase_pause, "Winbond W49F002", first_byte_stuck, 0x1000, 1,
     FLASH_ERASE_FAILED},
};

TEST(StoppedClock, every_wait_ends_in_the_routines_failure_within_a_few_times_its_time_outs) {
    // The first clock stops between two updates, the second in the middle of one.
    for (const std::uint64_t dies_ms : {2500u, 2999u}) {
        for (const Case& c : CASES) {
            SCOPED_TRACE(std::string(c.routine) + ", clock dies at " + std::to_string(dies_ms));
            FlashRig rig(c.part, c.fault, [&](sim::MachineConfig& m) {
                m.rtc_stops_after_ms = dies_ms;
                // Ends a wait that no bound holds, well before its 12 days.
                m.time_limit_s = 200;
            });
            const LinearAddress target = rig.base() + 0x2000;
            std::fill_n(rig.cells().begin() + 0x2000, 0x1000, 0x00);
            std::int16_t result = 0;
            double waited_s = 0;
            const auto end = rig.run([&](Program& p) {
                p.hw.write_block(FlashRig::SCRATCH, std::vector<std::uint8_t>(c.length, 0x00));
                const std::uint64_t called = rig.now_ns();
                ASSERT_LT(called, dies_ms * sim::NS_PER_MS);
                result = c.op(p, target, FlashRig::SCRATCH, c.length, 1);
                waited_s = static_cast<double>(rig.now_ns() - called) / sim::NS_PER_S;
            });
            EXPECT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
            if (end.how != sim::RunEnd::How::returned) continue;
            EXPECT_EQ(result, c.result);
            EXPECT_NE(rig.program.run.state & RS_WRITE_FAULT, 0u);
            EXPECT_LE(waited_s, WITHIN * c.allowed * TIMEOUT_S);
        }
    }
}

}  // namespace
}  // namespace kerfly::testing
