// The executable's run on the built-in reference machine, as the README describes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/host.h"
#include "support/temporary_folder.h"

namespace kerfly::app {
namespace {

TEST(ReferenceMachine, without_a_platform_file_shows_error_seven_and_exits_with_249) {
    const kerfly::testing::TemporaryFolder dir;
    // The reference machine without the module it carries on drive C:.
    kerfly::testing::write_file_bytes(dir / "machine.toml", "[dos]\nfiles = {}\n");
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    EXPECT_EQ(run_host(o), 249);

    const std::string trace = kerfly::testing::read_file_bytes(o.trace_file);
    std::size_t at = 0;
    for (const int code : {0x01, 0x01, 0x00, 0x00, 0xF9, 0xF9}) {
        at = trace.find("\"ev\":\"port80\",\"code\":" + std::to_string(code) + "}", at);
        ASSERT_NE(at, std::string::npos) << code << "\n" << trace;
        ++at;
    }
    // The key event carries the screen the person saw: the red box.
    const std::size_t key = trace.find("\"ev\":\"key\"");
    ASSERT_NE(key, std::string::npos) << trace;
    EXPECT_NE(trace.find("File Open failed on PLATFORM.BIN", key), std::string::npos);
    EXPECT_NE(trace.find("PRESS ANY KEY TO EXIT", key), std::string::npos);
    EXPECT_NE(trace.find("\"ev\":\"end\",\"how\":\"exit\",\"code\":249"), std::string::npos);
}

TEST(ReferenceMachine, runs_its_board_and_image_and_stops_honestly_before_programming) {
    const kerfly::testing::TemporaryFolder dir;
    HostOptions o;
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    // In flat mode by then: the box asks for a key, then the machine restarts with the
    // error's low byte as the exit status.
    EXPECT_EQ(run_host(o), 250);

    const std::string trace = kerfly::testing::read_file_bytes(o.trace_file);
    std::size_t at = 0;
    for (const int code :
         {0x01, 0x00, 0x03, 0x04, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFA}) {
        at = trace.find("\"ev\":\"port80\",\"code\":" + std::to_string(code) + "}", at);
        ASSERT_NE(at, std::string::npos) << code << "\n" << trace;
        ++at;
    }
    // The board's own code ran: its system check found its board, its image check
    // passed the image, its start opened the part for the ID read.
    for (const char* procedure :
         {"platform_check_system", "platform_verify_image", "platform_init", "platform_read_id"}) {
        EXPECT_NE(trace.find(std::string("\"procedure\":\"") + procedure + "\""), std::string::npos)
            << procedure;
    }
    const std::size_t key = trace.find("\"ev\":\"key\"");
    ASSERT_NE(key, std::string::npos) << trace;
    EXPECT_NE(trace.find("(PLATFORM.BIN REF-1)", 0), std::string::npos);
    EXPECT_NE(trace.find("This build cannot program the flash part yet; nothing was written", key),
              std::string::npos);
    EXPECT_NE(trace.find("\"ev\":\"end\",\"how\":\"reset\""), std::string::npos);
}

TEST(ReferenceMachine, each_board_checks_its_own_image_and_gets_to_the_programming_stop) {
    // REF-1's module checks the image itself; REF-0's has no check, so /CS adds up the
    // image's own sums, loaded into DOS memory since a 0.10 module names no buffer.
    const std::filesystem::path source = KERFLY_SOURCE_DIR;
    for (const char* machine : {"", "boards/ref010/machine.toml"}) {
        SCOPED_TRACE(machine);
        const kerfly::testing::TemporaryFolder dir;
        HostOptions o;
        if (*machine) o.machine_file = (source / machine).string();
        o.disk_dir = dir.path().string();
        o.trace_file = (dir / "trace.jsonl").string();
        o.use_terminal = false;
        o.arguments = {"/CS", "/N", "/PN", "/NOB"};
        EXPECT_EQ(run_host(o), 250);
        const std::string trace = kerfly::testing::read_file_bytes(o.trace_file);
        EXPECT_NE(trace.find("This build cannot program the flash part yet"), std::string::npos);
    }
}

}  // namespace
}  // namespace kerfly::app
