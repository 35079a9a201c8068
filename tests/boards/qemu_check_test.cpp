// The QEMU check, tools/qemu-check: kerfly in a QEMU guest rewrites QEMU's own flash
// through the guest's /dev/mem, and the BIOS it wrote boots. Where QEMU, a package or
// Debian's kernel cannot be had, the check says why and the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace kerfly {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
const std::filesystem::path BUILD_DIR = KERFLY_BUILD_DIR;
constexpr int CHECK_SKIPPED = 77;

TEST(QemuCheck, flashes_a_new_seabios_into_qemus_flash_and_the_old_one_back_and_both_boot) {
    const std::string command =
        "'" + (SOURCE_DIR / "tools/qemu-check").string() + "' '" + BUILD_DIR.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    if (WEXITSTATUS(status) == CHECK_SKIPPED) GTEST_SKIP() << output;
    std::cout << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
}  // namespace kerfly
