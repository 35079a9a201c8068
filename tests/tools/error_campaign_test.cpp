// The error-number campaign: a whole kerfly run for every error number a machine can
// reach, each ending as a fatal error at that point of the run ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int run(const std::string& command, const std::filesystem::path& out) {
    const std::string line =
        "cd '" KERFLY_SOURCE_DIR "' && " + command + " >'" + out.string() + "' 2>&1";
    return std::system(line.c_str());
}

TEST(ErrorCampaign, every_reachable_number_ends_as_its_fatal_error_does_there) {
    const TemporaryFolder folder;
    const auto cases = folder / "cases.jsonl";
    const auto results = folder / "results.jsonl";
    const auto said = folder / "said.txt";
    ASSERT_EQ(run("tools/campaign make error-numbers --build '" KERFLY_BUILD_DIR "'", cases), 0)
        << read_text(cases);
    EXPECT_EQ(run("tools/campaign run '" + cases.string() + "' --jobs 4 --kerfly '" +
                      KERFLY_EXECUTABLE + "' --results '" + results.string() + "'",
                  said),
              0)
        << read_text(said);

    // Every number but the three closes DOS cannot fail has its case, and it passed.
    const std::regex passed(R"re("case": "errors/(\d+)".*"pass": true)re");
    std::set<int> numbers;
    std::istringstream lines(read_text(results));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, passed)) numbers.insert(std::stoi(m[1]));
    }
    std::set<int> reachable;
    for (int n = 1; n <= 49; ++n) {
        if (n != 5 && n != 9 && n != 26) reachable.insert(n);
    }
    EXPECT_EQ(numbers, reachable);

    // The README's table has a row for each of the 49, the three saying why.
    const auto table = folder / "table.md";
    ASSERT_EQ(run("tools/campaign make error-numbers --build '" KERFLY_BUILD_DIR "' --table '" +
                      results.string() + "'",
                  table),
              0);
    const std::string rows = read_text(table);
    const std::regex row(R"(\n\| -(\d+) \|)");
    int count = 0;
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), ++count);
    }
    EXPECT_EQ(count, 49);
    EXPECT_EQ(rows.find("not as expected"), std::string::npos) << rows;
    for (const char* unreachable : {"| -5 |", "| -9 |", "| -26 |"}) {
        const std::size_t at = rows.find(unreachable);
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(rows.find("not reached on any machine", at), std::string::npos);
    }
}

}  // namespace
}  // namespace kerfly::testing
