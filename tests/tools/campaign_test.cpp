// tools/campaign on a tiny campaign of the reference board: each case its own kerfly
// process, run here and over two ssh logins to an sshd of the test's own on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

using nlohmann::json;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

std::string machine(const std::string& faults = "") {
    return "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"builtin:ref/CURRENT.ROM\"\n"
           "contents_file = \"part.bin\"\n" +
           faults;
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The reference update's part as an uninterrupted run leaves it, which every case that
// recovers must end with, and the tiny campaign around it.
struct TinyCampaign {
    TinyCampaign() {
        std::filesystem::create_directories(folder / "golden");
        write_file_bytes(folder / "golden" / "machine.toml", machine());
        const int status =
            shell("cd " + quoted(folder / "golden") +
                  " && " KERFLY_EXECUTABLE " --machine machine.toml --disk . >/dev/null 2>&1");
        EXPECT_EQ(status, 0);
        golden = (folder / "golden" / "part.bin").string();
        const json exact = {{"part", golden}, {"how", "reset"}, {"status", 0}};
        cases = {
            // The README's cut: the last block half erased; the advice is the same update.
            {{"case", "cut/advised"},
             {"machine", machine("faults.power_loss_cycle = 1600000\n")},
             {"recovery", {{"follow_advice", true}}},
             {"expect", exact}},
            // A recovery spelled out runs on the same folder without the fault.
            {{"case", "cut/again"},
             {"machine", machine("faults.power_loss_cycle = 900000\n")},
             {"recovery", {{"args", json::array()}}},
             {"expect", exact}},
            {{"case", "kill/at-start"},
             {"machine", machine()},
             {"kill_after_ms", 0},
             {"expect", {{"part_old_or_new", {nullptr, golden}}}}},
            // Cut while the settings sector is rewritten, with a backup: the advice is to
            // flash it back, and the update again finds it in its way until it is deleted.
            {{"case", "cut/backup-advised"},
             {"machine", machine("faults.power_loss_cycle = 1900000\n")},
             {"args", {"/BU"}},
             {"recovery", {{"follow_advice", true}}},
             {"expect", exact}},
            // Killed half way through its own length, as an uninterrupted run measures it.
            {{"case", "kill/mid-run"},
             {"machine", machine()},
             {"kill_at_fraction", 0.5},
             {"expect", {{"part_old_or_new", {nullptr, golden}}}}},
            {{"case", "plain/wrong-status"},
             {"machine", machine()},
             {"args", {"/V"}},
             {"expect", {{"status", 7}, {"port80_tail", {255, 255}}}}},
        };
    }

    std::filesystem::path write(const std::vector<json>& chosen) const {
        std::string text;
        for (const auto& c : chosen) text += c.dump() + "\n";
        write_file_bytes(folder / "campaign.jsonl", text);
        return folder / "campaign.jsonl";
    }

    int run(const std::vector<json>& chosen, const std::string& options = "") {
        const auto campaign = write(chosen);
        const int status =
            shell(quoted(SOURCE_DIR / "tools/campaign") + " run " + quoted(campaign) +
                  " --kerfly " KERFLY_EXECUTABLE " --results " + quoted(folder / "results.jsonl") +
                  " " + options + " >" + quoted(folder / "summary.txt") + " 2>&1");
        summary = read_file_bytes(folder / "summary.txt");
        results.clear();
        std::istringstream lines(read_file_bytes(folder / "results.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const json result = json::parse(line);
            results[result["case"]] = result;
        }
        return status;
    }

    TemporaryFolder folder;
    std::string golden;
    std::vector<json> cases;
    std::string summary;
    std::map<std::string, json> results;
};

TEST(Campaign, runs_each_case_with_its_recovery_and_counts_a_failed_expectation) {
    TinyCampaign tiny;
    EXPECT_EQ(tiny.run(tiny.cases, "--jobs 4"), 1) << tiny.summary;
    ASSERT_EQ(tiny.results.size(), 6u) << tiny.summary;

    const json& advised = tiny.results["cut/advised"];
    EXPECT_EQ(advised["first"]["how"], "power-loss");
    EXPECT_EQ(advised["first"]["status"], 123);
    EXPECT_EQ(advised["recovery"], "run the same update again");
    EXPECT_EQ(advised["how"], "reset");
    EXPECT_EQ(advised["exact"], true);
    EXPECT_EQ(advised["pass"], true) << advised.dump();
    EXPECT_GT(advised["virtual_s"].get<double>(), 10.0);
    EXPECT_EQ(tiny.results["cut/again"]["pass"], true) << tiny.results["cut/again"].dump();

    const json& killed = tiny.results["kill/at-start"];
    EXPECT_EQ(killed["how"], "killed");
    EXPECT_EQ(killed["signal"], "SIGKILL");
    EXPECT_EQ(killed["states"]["part"], "old");
    EXPECT_EQ(killed["pass"], true) << killed.dump();

    const json& backup = tiny.results["cut/backup-advised"];
    EXPECT_EQ(backup["recovery"], "flash BIOS.BAK with /MODE=3; BIOS.BAK deleted");
    EXPECT_EQ(backup["runs"][0]["args"], json({"/MODE=3", "BIOS.BAK"}));
    EXPECT_EQ(backup["runs"][1]["status"], 254);  // -2: the backup's name is taken
    EXPECT_EQ(backup["pass"], true) << backup.dump();

    const json& mid = tiny.results["kill/mid-run"];
    EXPECT_EQ(mid["how"], "killed");
    EXPECT_NEAR(mid["kill_after_ms"].get<double>(), mid["calibration_ms"].get<double>() / 2, 1);
    EXPECT_EQ(mid["pass"], true) << mid.dump();

    const json& wrong = tiny.results["plain/wrong-status"];
    EXPECT_EQ(wrong["how"], "reset");
    EXPECT_EQ(wrong["exact"], nullptr);
    EXPECT_EQ(wrong["pass"], false);
    EXPECT_EQ(wrong["why"], "exit status 0, expected 7");  // the tail did match
    EXPECT_EQ(wrong["port80_tail"], json({255, 255}));

    EXPECT_NE(tiny.summary.find("6 cases: 5 passed, 1 failed"), std::string::npos) << tiny.summary;
    EXPECT_NE(tiny.summary.find("failed: plain/wrong-status: exit status 0, expected 7"),
              std::string::npos)
        << tiny.summary;
}

TEST(Campaign, an_expected_part_that_differs_fails_the_case) {
    TinyCampaign tiny;
    write_file_bytes(tiny.folder / "other.bin", std::string(256 * 1024, '\xFF'));
    json c = tiny.cases[0];
    c["expect"]["part"] = (tiny.folder / "other.bin").string();
    EXPECT_EQ(tiny.run({c}), 1) << tiny.summary;
    EXPECT_EQ(tiny.results["cut/advised"]["exact"], false);
    EXPECT_EQ(tiny.results["cut/advised"]["pass"], false);
}

// A campaign may come from someone else: a DOS name that climbs out of the case's folder
// is refused by the runner before anything runs, and by the case script on its own.
TEST(Campaign, a_file_name_that_leaves_the_case_folder_is_refused) {
    TinyCampaign tiny;
    json c = tiny.cases[2];
    c["files"] = {{"../../escaped.bin", tiny.golden}};
    EXPECT_EQ(tiny.run({c}), 1);
    EXPECT_NE(tiny.summary.find("is not a file name on drive C:"), std::string::npos)
        << tiny.summary;
    EXPECT_TRUE(tiny.results.empty());

    write_file_bytes(tiny.folder / "case.jsonl", c.dump() + "\n");
    EXPECT_EQ(
        shell(quoted(SOURCE_DIR / "tools/campaign-case") + " --kerfly " KERFLY_EXECUTABLE " <" +
              quoted(tiny.folder / "case.jsonl") + " >" + quoted(tiny.folder / "result.json")),
        0);
    const json result = json::parse(read_file_bytes(tiny.folder / "result.json"));
    EXPECT_EQ(result["pass"], false);
    EXPECT_NE(result["why"].get<std::string>().find("not a file name"), std::string::npos)
        << result.dump();
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.bin"));
    EXPECT_FALSE(std::filesystem::exists(tiny.folder.path().parent_path() / "escaped.bin"));
}

// An sshd on the loopback address at a free port, with its host key and the one key it
// takes made in the test's folder; stopped when the test ends, however it ends.
class LoopbackSshd {
  public:
    explicit LoopbackSshd(const std::filesystem::path& folder) : folder_(folder) {
        const auto keygen = [&](const std::string& name) {
            return shell("ssh-keygen -q -t ed25519 -N '' -f " + quoted(folder / name));
        };
        if (keygen("host_key") != 0 || keygen("user_key") != 0) return;
        std::filesystem::copy_file(folder / "user_key.pub", folder / "authorized_keys");
        port_ = free_port();
        write_file_bytes(folder / "sshd_config",
                         "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " +
                             (folder / "host_key").string() + "\nAuthorizedKeysFile " +
                             (folder / "authorized_keys").string() +
                             "\nPidFile none\nUsePAM no\nStrictModes no\n"
                             "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n");
        std::string hosts;
        for (const char* login : {"login1", "login2"}) {
            hosts += std::string("Host ") + login + "\n  HostName 127.0.0.1\n  Port " +
                     std::to_string(port_) + "\n  IdentityFile " + (folder / "user_key").string() +
                     "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                     "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n";
        }
        write_file_bytes(folder / "ssh_config", hosts);
        // As root, sshd wants its privilege-separation folder, which a service would make.
        if (::geteuid() == 0) std::filesystem::create_directories("/run/sshd");
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string config = (folder / "sshd_config").string();
            const std::string log = (folder / "sshd.log").string();
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), "-E",
                  log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ = shell(ssh("login1") + " true >/dev/null 2>&1") == 0;
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LoopbackSshd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    bool ready() const { return ready_; }
    std::string ssh(const std::string& login) const {
        return "ssh -F " + (folder_ / "ssh_config").string() + " " + login;
    }
    std::string log() const { return read_file_bytes(folder_ / "sshd.log"); }

  private:
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(s);
        return ntohs(address.sin_port);
    }

    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(Campaign, runs_over_two_ssh_logins_and_leaves_nothing_on_them) {
    ASSERT_TRUE(std::filesystem::exists("/usr/sbin/sshd")) << "tools/setup installs openssh-server";
    TinyCampaign tiny;
    std::filesystem::create_directories(tiny.folder / "ssh");
    const LoopbackSshd sshd(tiny.folder / "ssh");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    write_file_bytes(tiny.folder / "logins", sshd.ssh("login1") + "\n" + sshd.ssh("login2") + "\n");

    // Two cases for each login, one job at a time on each: both logins get work.
    std::vector<json> passing = {tiny.cases[0], tiny.cases[1], tiny.cases[2], tiny.cases[2]};
    passing[3]["case"] = "kill/at-start-2";
    const auto remote = tiny.folder / "remote";
    EXPECT_EQ(tiny.run(passing, "--jobs 1 --sshloginfile " + quoted(tiny.folder / "logins") +
                                    " --remote-dir " + quoted(remote) + " --joblog " +
                                    quoted(tiny.folder / "joblog")),
              0)
        << tiny.summary << sshd.log();
    ASSERT_EQ(tiny.results.size(), 4u) << tiny.summary;
    for (const auto& [name, result] : tiny.results) EXPECT_EQ(result["pass"], true) << name;
    EXPECT_EQ(tiny.results["cut/advised"]["exact"], true);

    const std::string joblog = read_file_bytes(tiny.folder / "joblog");
    EXPECT_NE(joblog.find("login1"), std::string::npos) << joblog;
    EXPECT_NE(joblog.find("login2"), std::string::npos) << joblog;
    // --cleanup took the bundle away again.
    EXPECT_TRUE(!std::filesystem::exists(remote) ||
                std::filesystem::recursive_directory_iterator(remote) ==
                    std::filesystem::recursive_directory_iterator())
        << "left in " << remote;
}

}  // namespace
}  // namespace kerfly::testing
