// The simulator's layers as its includes show them: a chip never reaches the BIOS or DOS,
// the BIOS never reaches DOS, and only the runner and the host know the whole machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

struct Rule {
    const char* folder;                  // under sim/
    std::vector<const char*> forbidden;  // include prefixes
};

TEST(SimulatorLayers, no_part_includes_a_layer_above_it_or_the_whole_machine) {
    const std::vector<Rule> rules = {
        {"machine", {"sim/board/", "sim/bios/", "sim/dos/", "sim/flash/", "sim/config/saved"}},
        {"board", {"sim/bios/", "sim/dos/", "sim/flash/", "sim/machine/machine.h"}},
        {"flash", {"sim/bios/", "sim/dos/", "sim/machine/machine.h"}},
        {"config", {"sim/bios/", "sim/dos/", "sim/machine/machine.h"}},
        {"bios", {"sim/dos/", "sim/flash/", "sim/machine/machine.h"}},
        {"dos", {"sim/board/", "sim/flash/", "sim/machine/machine.h"}},
    };
    // The composition root and the runner see everything.
    const std::vector<std::string> roots = {"machine.h", "machine.cpp", "runner.h", "runner.cpp"};
    const std::regex include(R"re(#include "([^"]+)")re");
    int files = 0;
    for (const Rule& rule : rules) {
        for (const auto& entry :
             std::filesystem::directory_iterator(SOURCE_DIR / "sim" / rule.folder)) {
            const std::string name = entry.path().filename().string();
            if (std::string(rule.folder) == "machine" &&
                std::find(roots.begin(), roots.end(), name) != roots.end()) {
                continue;
            }
            ++files;
            const std::string text = read_file_bytes(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), include), end; m != end; ++m) {
                const std::string target = (*m)[1];
                for (const char* prefix : rule.forbidden) {
                    EXPECT_NE(target.rfind(prefix, 0), 0u)
                        << "sim/" << rule.folder << "/" << name << " includes " << target;
                }
            }
        }
    }
    EXPECT_GT(files, 40);  // the folders were found
}

}  // namespace
}  // namespace kerfly::testing
