// The executable's run on the built-in reference machine, as the README describes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/host.h"
#include "support/temporary_folder.h"
#include "support/trace_check.h"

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

    kerfly::testing::expect_valid_trace(o.trace_file);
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

TEST(ReferenceMachine, runs_its_board_and_image_flashes_the_part_and_restarts) {
    const kerfly::testing::TemporaryFolder dir;
    HostOptions o;
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    // The restart box asks for a key, then the machine restarts: a finished update.
    EXPECT_EQ(run_host(o), 0);

    kerfly::testing::expect_valid_trace(o.trace_file);
    const std::string trace = kerfly::testing::read_file_bytes(o.trace_file);
    std::size_t at = 0;
    for (const int code : {0x01, 0x00, 0x03, 0x04, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                           0x16, 0x17, 0x18, 0x19, 0x1D, 0x1E, 0xFF}) {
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
    EXPECT_NE(trace.find("Flash programming complete", key), std::string::npos);
    EXPECT_NE(trace.find("Flash memory has been successfully programmed", key), std::string::npos);
    EXPECT_NE(trace.find("\"ev\":\"end\",\"how\":\"reset\""), std::string::npos);
}

TEST(ReferenceMachine, each_board_checks_its_own_image_and_flashes_it) {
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
        EXPECT_EQ(run_host(o), 0);
        kerfly::testing::expect_valid_trace(o.trace_file);
        const std::string trace = kerfly::testing::read_file_bytes(o.trace_file);
        EXPECT_NE(trace.find("Flash memory has been successfully programmed"), std::string::npos);
    }
}

}  // namespace
}  // namespace kerfly::app
