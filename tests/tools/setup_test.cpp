// tools/setup's install step, run against stand-in package tools so the real system is
// never touched: dpkg-query reports what is installed, apt-get, systemctl and sudo record
// how they were called, id says whose turn it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

// Splits on newlines; a final newline adds no empty entry, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One run of the install step as user `uid` on a system where only `installed` is present.
struct InstallRun {
    InstallRun(int uid, const std::string& installed) {
        std::filesystem::create_directories(folder / "bin");
        const std::string calls_log = (folder / "calls").string();
        stand_in("id", "[ \"$1\" = -u ] && { echo \"${FAKE_UID:-" + std::to_string(uid) +
                           "}\"; exit 0; }\nexec /usr/bin/id \"$@\"\n");
        stand_in("dpkg-query",
                 "for p; do :; done\necho \"$p\" >>'" + (folder / "queried").string() +
                     "'\ncase ' " + installed +
                     " ' in *\" $p \"*) printf 'install ok installed'; exit 0;; esac\n"
                     "echo \"dpkg-query: no packages found matching $p\" >&2\nexit 1\n");
        stand_in("apt-get", "echo \"apt-get $* uid=$(id -u) frontend=$DEBIAN_FRONTEND\" >>'" +
                                calls_log + "'\n");
        stand_in("systemctl", "echo \"systemctl $* uid=$(id -u)\" >>'" + calls_log + "'\n");
        // As the real sudo does, the caller's environment stays behind.
        stand_in("sudo", "echo \"sudo $1\" >>'" + calls_log +
                             "'\nexec env -i PATH=\"$PATH\" FAKE_UID=0 \"$@\"\n");
        const std::string command = "PATH='" + (folder / "bin").string() + "':\"$PATH\" bash '" +
                                    (SOURCE_DIR / "tools/setup").string() + "' install >'" +
                                    (folder / "output").string() + "' 2>&1";
        status = std::system(command.c_str());
        calls = lines(read_file_bytes(folder / "calls"));
        queried = lines(read_file_bytes(folder / "queried"));
        output = read_file_bytes(folder / "output");
    }

    // The owner's execute permission is needed for the shell to run the file as a command.
    void stand_in(const std::string& name, const std::string& body) {
        write_file_bytes(folder / "bin" / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(folder / "bin" / name, std::filesystem::perms::owner_all);
    }

    TemporaryFolder folder;
    int status = -1;
    std::vector<std::string> calls;    // apt-get and sudo, in order
    std::vector<std::string> queried;  // packages asked of dpkg-query
    std::string output;
};

TEST(SetupInstall, installs_every_missing_package_non_interactively_as_root_or_through_sudo) {
    for (const int uid : {0, 1000}) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const InstallRun run(uid, "cmake make");
        ASSERT_EQ(run.status, 0) << run.output;

        std::string missing;
        for (const auto& p : run.queried) {
            if (p != "cmake" && p != "make") missing += " " + p;
        }
        std::vector<std::string> expected;
        for (const std::string& apt :
             {std::string("update"), "install -y --no-install-recommends" + missing}) {
            if (uid != 0) expected.push_back("sudo env");
            expected.push_back("apt-get " + apt + " uid=0 frontend=noninteractive");
        }
        // Installing openssh-server must not leave the system's ssh server enabled or running.
        for (const std::string verb : {"disable", "stop"}) {
            if (verb == "stop" && !std::filesystem::exists("/run/systemd/system")) continue;
            if (uid != 0) expected.push_back("sudo systemctl");
            expected.push_back("systemctl " + verb + " ssh.service ssh.socket uid=0");
        }
        EXPECT_EQ(run.calls, expected);
    }
}

TEST(SetupInstall, installs_nothing_when_every_package_is_present) {
    std::string all;
    // A run with nothing installed yields the full package list from its queries, so the test
    // keeps no copy of it. An empty list would prove nothing, hence the assertion.
    for (const auto& p : InstallRun(0, "").queried) all += p + " ";
    ASSERT_FALSE(all.empty());

    for (const int uid : {0, 1000}) {
        const InstallRun run(uid, all);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.calls.empty()) << uid;
    }
}

TEST(SetupInstall, the_readme_names_every_package_it_installs) {
    const std::string readme = read_file_bytes(SOURCE_DIR / "README.md");
    // The backticks make the whole name match: `cmake` in the text does not count as `make`.
    for (const auto& p : InstallRun(0, "").queried) {
        EXPECT_NE(readme.find("`" + p + "`"), std::string::npos) << p;
    }
}

}  // namespace
}  // namespace kerfly::testing
