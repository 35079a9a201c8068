// Key waits: through the BIOS, or from the keyboard controller once the run may have
// masked the interrupts.
#include "console/key_wait.h"

#include <gtest/gtest.h>

#include "machine/services.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

TEST(WaitKey, takes_the_path_the_run_state_allows) {
    const struct {
        const char* key;
        RunOptions options;
        RunState state;
        std::uint16_t value;
    } cases[] = {
        {"Y", 0, 0, 0x0079},           // BIOS: the character
        {"F1", 0, 0, 0x3B00},          // BIOS: no character, the scan code
        {"Y", 0, RS_OLD_DOS, 0x0015},  // controller: the scan code
        {"Y", 0, RS_PLATFORM_INIT, 0x0015},
        {"Y", OPT_REMOTE, RS_PLATFORM_INIT, 0x0079},  // the remote console needs the BIOS
    };
    for (const auto& c : cases) {
        TestMachine t;
        t.program.run.options |= c.options;
        t.program.run.state |= c.state;
        t.machine.typist().queue_key(*sim::key_by_name(c.key));
        std::uint16_t value = 0;
        const sim::RunEnd end = t.run([&](Program& p) { value = wait_key(p); });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(value, c.value) << c.key << " " << std::hex << c.state;
        EXPECT_EQ(t.machine.typist().keys_pressed().size(), 1u);
    }
}

TEST(WaitKey, after_platform_initialization_reads_the_controller_not_the_bios_buffer) {
    TestMachine t;
    t.program.run.state |= RS_PLATFORM_INIT;
    t.machine.out8(0x21, 0xFF);  // the run has masked the interrupt controllers
    ASSERT_EQ(push_key(t.machine, 'a', 0x1E), 0);
    t.machine.typist().queue_key(*sim::key_by_name("Y"));
    const std::uint64_t start_ns = t.machine.now();
    std::uint16_t value = 0;
    const sim::RunEnd end = t.run([&](Program& p) { value = wait_key(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(value, 0x15);
    // Returned on the release code, which follows the make code by the time it is held.
    EXPECT_GE(t.machine.now() - start_ns, 150 * sim::NS_PER_MS);

    Registers r;
    r.ax = 0x0100;  // key waiting?
    t.machine.interrupt(0x16, r);
    EXPECT_EQ(r.flags & FLAG_ZERO, 0);
    EXPECT_EQ(r.ax, 0x1E61);
}

}  // namespace
}  // namespace kerfly
