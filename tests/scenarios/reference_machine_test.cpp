// The executable's run on the built-in reference machine, as the README describes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/host.h"

namespace kerfly::app {
namespace {

TEST(ReferenceMachine, without_a_platform_file_shows_error_seven_and_exits_with_249) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kerfly-scenario-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    HostOptions o;
    o.disk_dir = dir.string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    EXPECT_EQ(run_host(o), 249);

    std::ifstream in(o.trace_file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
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
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kerfly::app
