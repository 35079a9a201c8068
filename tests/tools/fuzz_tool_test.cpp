// tools/fuzz against a stand-in target that answers as libFuzzer does: its figures
// reach the table, and whatever it finds fails the run and is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

// The table row that starts with `name`, split at blanks.
std::vector<std::string> row(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        if (!fields.empty() && fields[0] == name) return fields;
    }
    return {};
}

struct FuzzRun {
    // The stand-in writes `artifact` (none if empty) where libFuzzer keeps what it finds,
    // prints `report`, then exits with `exit_code`.
    FuzzRun(const std::string& artifact, const std::string& report, int exit_code) {
        std::filesystem::create_directories(build.path() / "boards");
        const std::filesystem::path target = build.path() / "platform_fuzz";
        write_file_bytes(
            target,
            "#!/bin/sh\n"
            "for a; do case \"$a\" in -artifact_prefix=*) p=${a#-artifact_prefix=};; esac; done\n"
            "echo '#2\tINITED cov: 10 ft: 11 corp: 1/1b exec/s: 0 rss: 30Mb'\n"
            "echo '#120\tDONE   cov: 345 ft: 678 corp: 9/1Kb lim: 4 exec/s: 24 rss: 31Mb'\n" +
                report + "\n" + (artifact.empty() ? "" : ": > \"${p}" + artifact + "\"\n") +
                "echo 'stat::number_of_executed_units: 120'\n"
                "echo 'stat::average_exec_per_sec:     24'\n"
                "exit " +
                std::to_string(exit_code) + "\n");
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
        const std::string command = "/usr/bin/python3 '" + (SOURCE_DIR / "tools/fuzz").string() +
                                    "' --seconds 1 --build '" + build.path().string() +
                                    "' platform >'" + (build.path() / "out").string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        output = read_file_bytes(build.path() / "out");
    }

    TemporaryFolder build;
    int status = -1;
    std::string output;
};

TEST(FuzzTool, reports_the_targets_figures_and_passes_a_clean_run) {
    const FuzzRun run("", "", 0);
    EXPECT_EQ(run.status, 0) << run.output;
    // execs, exec/s, cov, ft, corpus entries (the stand-in added none), nothing found
    const std::vector<std::string> expected = {"platform", "120", "24", "345", "678",
                                               "0",        "0",   "0",  "0",   "0"};
    const std::vector<std::string> got = row(run.output, "platform");
    ASSERT_GE(got.size(), expected.size()) << run.output;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 10), expected);
    EXPECT_EQ(row(run.output, "total"),
              (std::vector<std::string>{"total", "120", "0", "0", "0", "0"}));
}

TEST(FuzzTool, names_a_slow_input_but_passes_it) {
    const FuzzRun run("slow-unit-7a8b", "echo 'Slowest unit: 21 s:'", 0);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> got = row(run.output, "platform");
    ASSERT_GE(got.size(), 10u) << run.output;
    EXPECT_EQ(got[9], "1");
    EXPECT_NE(run.output.find("fuzz-artifacts/platform/slow-unit-7a8b"), std::string::npos)
        << run.output;
}

TEST(FuzzTool, fails_on_whatever_the_target_found_and_names_it) {
    const struct {
        const char* artifact;
        const char* report;
        int status;
        std::vector<std::string> counted;  // crashes, leaks, timeouts
    } cases[] = {
        {"crash-1a2b",
         "echo 'SUMMARY: AddressSanitizer: heap-buffer-overflow'",
         1,
         {"1", "0", "0"}},
        {"leak-3c4d", "echo 'SUMMARY: AddressSanitizer: 24 byte(s) leaked'", 1, {"0", "1", "0"}},
        {"timeout-5e6f", "echo 'ERROR: libFuzzer: timeout after 61 seconds'", 70, {"0", "0", "1"}},
        // A report without an artifact, and libFuzzer's status alone, still fail.
        {"", "echo 'SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior'", 0, {"0", "0", "0"}},
        {"", "", 1, {"0", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const FuzzRun run(c.artifact, c.report, c.status);
        EXPECT_EQ(run.status, 1) << run.output;
        const std::vector<std::string> got = row(run.output, "platform");
        ASSERT_GE(got.size(), 9u) << run.output;
        EXPECT_EQ(std::vector<std::string>(got.begin() + 6, got.begin() + 9), c.counted);
        if (*c.artifact != '\0') {
            EXPECT_NE(run.output.find(std::string("fuzz-artifacts/platform/") + c.artifact),
                      std::string::npos)
                << run.output;
        }
    }
}

}  // namespace
}  // namespace kerfly::testing
