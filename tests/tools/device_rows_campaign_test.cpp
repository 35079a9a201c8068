// The device-row campaign's generator: its cases must stand for every row and only the
// faults the row's part can have, and a few of them must run through the campaign runner
// with the endings they expect.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/flash/catalogue.h"
#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;
const std::filesystem::path BUILD_DIR = KERFLY_BUILD_DIR;

struct Ran {
    int status = -1;
    std::string out;
};

Ran shell(const std::string& command) {
    Ran ran;
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        ran.out.append(buffer, n);
    ran.status = pclose(pipe);
    return ran;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::string campaign() {
    return "/usr/bin/python3 " + quoted(SOURCE_DIR / "tools" / "campaign");
}

std::vector<nlohmann::json> lines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

// "rows/<row>/<fault>" -> the row's part name as its machine names it, and the fault.
std::string part_of(const nlohmann::json& c) {
    const std::string machine = c["machine"];
    const std::size_t at = machine.find("part = \"") + 8;
    return machine.substr(at, machine.find('"', at) - at);
}

std::string fault_of(const nlohmann::json& c) {
    const std::string name = c["case"];
    return name.substr(name.rfind('/') + 1);
}

TEST(DeviceRowsCampaign, every_row_has_a_baseline_and_only_the_faults_its_part_can_have) {
    const TemporaryFolder folder;
    const std::filesystem::path cases = folder / "cases.jsonl";
    const Ran made = shell(campaign() + " make device-rows --build " + quoted(BUILD_DIR) +
                           " --files " + quoted(folder / "files") + " > " + quoted(cases));
    ASSERT_EQ(made.status, 0) << made.out;

    std::map<std::string, std::set<std::string>> faults;
    std::set<std::string> names;
    for (const nlohmann::json& c : lines(cases)) {
        EXPECT_TRUE(names.insert(c["case"].get<std::string>()).second) << c["case"];
        faults[part_of(c)].insert(fault_of(c));
        for (const auto& [dos, file] : c["files"].items()) {
            EXPECT_TRUE(std::filesystem::exists(SOURCE_DIR / file.get<std::string>()) ||
                        std::filesystem::exists(file.get<std::string>()))
                << c["case"] << " " << dos;
        }
        EXPECT_TRUE(c["expect"]["success_means_exact"].get<bool>()) << c["case"];
    }

    // Checked against the simulator's own parts: the lines a part needs from the board.
    const auto rows = sim::flash::catalogue();
    ASSERT_EQ(faults.size(), rows.size());
    for (const auto& row : rows) {
        const std::string name = sim::flash::single_spaced(row.params.name);
        SCOPED_TRACE(name);
        const std::set<std::string>& f = faults[name];
        EXPECT_TRUE(f.count("none") && f.count("stuck-bit") && f.count("unknown-ids") &&
                    f.count("slow-bus"));
        const bool senses_vpp =
            row.needs_board_vpp || row.params.family == sim::flash::Family::intel_status;
        EXPECT_EQ(f.count("vpp-low") == 1, senses_vpp);
        EXPECT_EQ(f.count("boot-block-locked") == 1, !row.params.locked_sectors.empty());
    }
}

TEST(DeviceRowsCampaign, a_few_rows_under_their_faults_end_as_expected_and_are_counted) {
    const TemporaryFolder folder;
    const std::filesystem::path cases = folder / "cases.jsonl";
    const std::filesystem::path results = folder / "results.jsonl";
    // One part of each kind of board line and erase: a JEDEC top-boot part, an Intel
    // boot-block part (VPP and the boot-block line), a quick-pulse 12 V part, 4 KB
    // sectors and a page-write part.
    const Ran made =
        shell(campaign() + " make device-rows --build " + quoted(BUILD_DIR) + " --files " +
              quoted(folder / "files") +
              " --rows '^(AMD 29F002T|Intel 28F002 BX-T|Intel 28F010|SST 39SF040|ATMEL 29C020)$'" +
              " --faults none,writes-disabled,vpp-low,boot-block-locked,stuck-bit,weak-bit," +
              "transient-retry,unknown-ids > " + quoted(cases));
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_EQ(lines(cases).size(), 5u * 6 + 2 + 1);
    // The AMD part's stuck bit and retried transient failure each poll it for seconds of
    // host time until the routine gives up: the full campaign has them.
    const std::filesystem::path kept = folder / "kept.jsonl";
    {
        std::ofstream out(kept);
        for (const nlohmann::json& c : lines(cases)) {
            if (c["case"] != "rows/amd-29f002t/stuck-bit" &&
                c["case"] != "rows/amd-29f002t/transient-retry") {
                out << c.dump() << "\n";
            }
        }
    }

    const Ran run = shell(campaign() + " run " + quoted(kept) + " --jobs 4 --kerfly " +
                          quoted(BUILD_DIR / "kerfly") + " --results " + quoted(results));
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, int> success;
    for (const nlohmann::json& r : lines(results)) {
        EXPECT_EQ(r["pass"], true) << r.dump();
        if (r["how"] == "exit" && r["status"] == 0) ++success[fault_of(r)];
    }
    // The baseline and a retried transient failure go through on every part; a part that
    // cannot hold the image, or a board that cannot reach it, never does.
    EXPECT_EQ(success["none"], 5);
    EXPECT_EQ(success["transient-retry"], 4);
    for (const char* never : {"writes-disabled", "vpp-low", "boot-block-locked", "stuck-bit",
                              "weak-bit", "unknown-ids"}) {
        EXPECT_EQ(success[never], 0) << never;
    }

    const Ran table = shell(campaign() + " make device-rows --table " + quoted(results));
    ASSERT_EQ(table.status, 0) << table.out;
    EXPECT_NE(table.out.find("| none | 5 | 5 |"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("31 cases; 0 ended in success with a part unlike the image; 0 "
                             "reached the time limit"),
              std::string::npos)
        << table.out;
}

TEST(DeviceRowsCampaign, the_table_counts_a_success_with_other_bytes_and_a_hang) {
    const TemporaryFolder folder;
    const std::filesystem::path results = folder / "results.jsonl";
    std::ofstream(results)
        << R"({"case":"rows/a/none","how":"exit","status":0,"exact":true,"pass":true,"host_s":1})"
           "\n"
        << R"({"case":"rows/b/none","how":"exit","status":0,"exact":false,"pass":false,"host_s":1})"
           "\n"
        << R"({"case":"rows/a/slow-bus","how":"time-limit","status":124,"exact":false,"pass":true})"
           "\n"
        << R"({"case":"rows/b/stuck-bit","how":"exit","status":223,"exact":false,"pass":true})"
           "\n";
    const Ran table = shell(campaign() + " make device-rows --table " + quoted(results));
    ASSERT_EQ(table.status, 0) << table.out;
    EXPECT_NE(table.out.find("| none | 2 | 2 |"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("| stuck-bit | 1 |  | 1 |"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("error -33"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("4 cases; 1 ended in success with a part unlike the image; 1 "
                             "reached the time limit; 1 failed an expectation"),
              std::string::npos)
        << table.out;
}

}  // namespace
}  // namespace kerfly::testing
