// The core's layers as its includes show them: the ground records and the door to the
// hardware at the bottom, the machine services on the door, the console, the phases
// side by side, and the run on top. A folder never includes one above it, and no phase
// includes another.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

struct Layer {
    const char* folder;                  // under src/
    std::vector<const char*> forbidden;  // folders it may not include
};

const std::vector<Layer>& layers() {
    static const std::vector<Layer> rules = {
        {"ground", {"machine", "console", "platform", "image", "flash", "environment", "run"}},
        {"machine", {"console", "platform", "image", "flash", "environment", "run"}},
        {"console", {"platform", "image", "flash", "environment", "run"}},
        {"platform", {"image", "flash", "environment", "run"}},
        {"image", {"platform", "flash", "environment", "run"}},
        {"flash", {"platform", "image", "environment", "run"}},
        {"environment", {"platform", "image", "flash", "run"}},
        {"run", {}},
    };
    return rules;
}

TEST(CoreLayers, no_folder_includes_one_above_it_and_no_phase_another) {
    std::set<std::string> known;
    for (const Layer& layer : layers()) known.insert(layer.folder);
    // A new folder has to be given its place first.
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR / "src")) {
        EXPECT_TRUE(known.count(entry.path().filename().string()))
            << "src/" << entry.path().filename().string() << " has no layer";
    }
    const std::regex any_quoted(R"re(#include "([^"]+)")re");
    int files = 0;
    for (const Layer& layer : layers()) {
        for (const auto& entry :
             std::filesystem::directory_iterator(SOURCE_DIR / "src" / layer.folder)) {
            const std::string name =
                std::string(layer.folder) + "/" + entry.path().filename().string();
            ++files;
            const std::string text = read_file_bytes(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), any_quoted), end; m != end; ++m) {
                const std::string target = (*m)[1];
                std::smatch parts;
                // Every include names its folder, so none slips past the rules.
                ASSERT_TRUE(std::regex_match(target, parts, std::regex("([^/]+)/.+")))
                    << "src/" << name << " includes " << target;
                const std::string folder = parts[1];
                EXPECT_TRUE(known.count(folder)) << "src/" << name << " includes " << target;
                EXPECT_EQ(std::count(layer.forbidden.begin(), layer.forbidden.end(), folder), 0)
                    << "src/" << name << " includes " << target;
            }
        }
    }
    EXPECT_GT(files, 80);  // the folders were found
}

}  // namespace
}  // namespace kerfly::testing
