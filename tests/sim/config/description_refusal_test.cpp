// Refusals of a machine description that come only when the machine is built from it,
// long values in messages, and the reference boards' descriptions changed at random:
// whatever is refused names the file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/config/machine_config.h"
#include "sim/machine/machine.h"
#include "support/temporary_folder.h"

namespace kerfly::sim {
namespace {

using testing::TemporaryFolder;

const std::filesystem::path SOURCE_DIR = KERFLY_SOURCE_DIR;

// The description written to machine.toml in `folder` and the machine built from it; the
// refusal, or "(accepted)".
std::string refusal_building(const TemporaryFolder& folder, const std::string& text) {
    const std::filesystem::path file = folder / "machine.toml";
    testing::write_file_bytes(file, text);
    try {
        MachineConfig config = load_machine_config(file);
        // The RAM's size refuses nothing; 3 GB of it would only slow the test down.
        config.ram_kb = std::min<std::uint32_t>(config.ram_kb, 64 * 1024);
        config.disk_dir = folder.path();
        const Machine machine(config);
    } catch (const ConfigError& e) {
        return e.message;
    }
    return "(accepted)";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

TEST(DescriptionRefusal, what_the_machine_refuses_names_the_file_line_and_key) {
    const struct {
        const char* what;
        const char* text;
        // After "DIR/machine.toml:"; DIR stands for the folder, and "*" for the start of a
        // host file's name, which a message may cut.
        const char* message;
    } cases[] = {
        {"two parts at the top",
         "[[flash]]\npart = \"AMD 29F002T\"\n\n[[flash]]\npart = \"ATMEL 49F020\"\n",
         "4: [[flash]] top: the ATMEL 49F020 overlaps the AMD 29F002T of DIR/machine.toml:1 at "
         "FFFC0000"},
        {"moved onto another part",
         "[[flash]]\npart = \"AMD 29F002T\"\n[[flash]]\npart = \"AMD 29F010\"\n"
         "top_address = 0xFFFE0000\n",
         "5: [[flash]] top_address: the AMD 29F010 overlaps the AMD 29F002T of "
         "DIR/machine.toml:1 at FFFE0000"},
        {"two parts below 1 MB",
         "[[flash]]\npart = \"AMD 29F002T\"\nlegacy = true\n[[flash]]\npart = \"AMD 29F010\"\n"
         "top_address = 0xFFF00000\nlegacy = true\n",
         "7: [[flash]] legacy: the AMD 29F010 overlaps the AMD 29F002T of DIR/machine.toml:1 at "
         "000E0000"},
        {"initial contents of another size",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"short.bin\"\n",
         "3: [[flash]] initial_contents: *short.bin holds 9 bytes, the AMD 29F002T has "
         "262144"},
        {"initial contents missing",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"none.bin\"\n",
         "3: [[flash]] initial_contents: *none.bin cannot be read for the AMD 29F002T"},
        {"kept contents of another size",
         "[[flash]]\npart = \"AMD 29F002T\"\n\ncontents_file = \"short.bin\"\n",
         "4: [[flash]] contents_file: *short.bin holds 9 bytes, the AMD 29F002T has 262144"},
        {"built-in file misspelt",
         "name = \"x\"\n[dos]\nfiles = { \"PLATFORM.BIN\" = \"Builtin:ref\" }\n",
         "3: [dos] files \"PLATFORM.BIN\": *Builtin:ref cannot be read for C:\\PLATFORM.BIN"},
    };
    const TemporaryFolder folder;
    testing::write_file_bytes(folder / "short.bin", "123456789");
    const std::string dir = folder.path().string();
    for (const auto& c : cases) {
        std::string expected = std::string("DIR/machine.toml:") + c.message;
        replace_all(expected, "DIR", dir);
        const std::string message = refusal_building(folder, c.text);
        const std::size_t star = expected.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(message, expected) << c.what;
            continue;
        }
        const std::string head = expected.substr(0, star);
        const std::string tail = expected.substr(star + 1);
        EXPECT_TRUE(message.starts_with(head) && message.ends_with(tail) &&
                    message.size() >= head.size() + tail.size())
            << c.what << ": " << message << "\nexpected " << head << "..." << tail;
    }
}

TEST(DescriptionRefusal, long_values_are_cut_in_messages) {
    // Once a 100,000-character board ID came back whole, a 100 KB message.
    const std::string long_text(100000, 'x');
    const std::string cut = std::string(57, 'x') + "...";
    // A host file's name keeps its end, which says which file it is.
    const std::string file_cut = "..." + std::string(57, 'x') + " cannot be read";
    const struct {
        const char* what;
        std::string text;
        bool host_file = false;
    } cases[] = {
        {"board ID", "[bios]\nid = \"" + long_text + "\"\n"},
        {"part name", "[[flash]]\npart = \"" + long_text + "\"\n"},
        {"choice", "[video]\nadapter = \"" + long_text + "\"\n"},
        {"key name", "[keyboard]\nkeys = [\"" + long_text + "\"]\n"},
        {"built-in board", "[dos]\nfiles = { \"A.BIN\" = \"builtin:" + long_text + "\" }\n"},
        {"drive file name", "[dos]\nfiles = { \"" + long_text + "\" = \"a.bin\" }\n"},
        {"unknown key", "[video]\n" + long_text + " = 1\n"},
        {"key defined twice", long_text + " = 1\n" + long_text + " = 2\n"},
        {"drive file", "[dos]\nfiles = { \"A.BIN\" = \"" + long_text + "\" }\n", true},
        {"part's contents",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"" + long_text + "\"\n", true},
    };
    const TemporaryFolder folder;
    for (const auto& c : cases) {
        const std::string message = refusal_building(folder, c.text);
        // The longest message lists the built-in files.
        EXPECT_LT(message.size(), 1000u) << c.what << ": " << message.substr(0, 400);
        EXPECT_NE(message.find(c.host_file ? file_cut : cut), std::string::npos)
            << c.what << ": " << message.substr(0, 400);
    }
}

// One random change to a description: a line dropped, doubled, swapped or uncommented, a
// value replaced, a character put in, or a second part added.
std::string mutated(const std::string& original, std::mt19937& rng) {
    std::vector<std::string> lines;
    std::istringstream in(original);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const std::string values[] = {"0",
                                  "-1",
                                  "1",
                                  "0xFFFFF000",
                                  "0xFFFE0000",
                                  "99999999999999",
                                  "true",
                                  "false",
                                  "\"on\"",
                                  "\"\"",
                                  "\"builtin:reff\"",
                                  "\"Builtin:ref\"",
                                  "\"builtin:ref/CURRENT.ROM\"",
                                  "\"missing.bin\"",
                                  "\"AMD 29F010\"",
                                  "\"2026-13-01 00:00:00\"",
                                  "[]",
                                  "{}",
                                  "[1, 2]",
                                  "{ \"A.BIN\" = \"builtin:nope\" }",
                                  "\"" + std::string(5000, 'y') + "\""};
    const std::string extra_parts[] = {
        "[[flash]]\npart = \"AMD 29F010\"",
        "[[flash]]\npart = \"SST 39SF040\"\ntop_address = 0xFFF00000\nlegacy = true",
        "[[flash]]\npart = \"ATMEL 49F020\"\ntop = false\nlegacy = true",
        "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"builtin:ref010/IMAGE.ROM\""};
    const std::size_t i = pick(lines.size());
    switch (pick(7)) {
        case 0:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case 1:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
            break;
        case 2:
            std::swap(lines[i], lines[pick(lines.size())]);
            break;
        case 3: {
            // A key the reference descriptions show commented out.
            std::vector<std::size_t> commented;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                if (lines[k].rfind("# ", 0) == 0 && lines[k].find(" = ") != std::string::npos) {
                    commented.push_back(k);
                }
            }
            if (!commented.empty()) lines[commented[pick(commented.size())]].erase(0, 2);
            break;
        }
        case 4: {
            const std::size_t equals = lines[i].find(" = ");
            if (equals != std::string::npos) {
                lines[i] = lines[i].substr(0, equals + 3) + values[pick(std::size(values))];
            }
            break;
        }
        case 5:
            lines[i].insert(pick(lines[i].size() + 1), 1,
                            static_cast<char>(std::uniform_int_distribution<int>(' ', '~')(rng)));
            break;
        default:
            lines.push_back(extra_parts[pick(std::size(extra_parts))]);
            break;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(DescriptionRefusal, changed_reference_descriptions_are_refused_naming_file_and_line) {
    constexpr int ROUNDS_PER_BOARD = 100;
    std::mt19937 rng(29);
    const TemporaryFolder folder;
    const std::string prefix = (folder / "machine.toml").string() + ":";
    std::vector<std::filesystem::path> descriptions;
    for (const auto& board : std::filesystem::directory_iterator(SOURCE_DIR / "boards")) {
        if (std::filesystem::exists(board.path() / "machine.toml")) {
            descriptions.push_back(board.path() / "machine.toml");
        }
    }
    std::sort(descriptions.begin(), descriptions.end());  // the same changes every run
    ASSERT_GE(descriptions.size(), 6u);
    int refused = 0;
    int accepted = 0;
    for (const std::filesystem::path& description : descriptions) {
        const std::string original = testing::read_file_bytes(description);
        for (int round = 0; round < ROUNDS_PER_BOARD; ++round) {
            std::string text = original;
            for (std::size_t changes = 1 + rng() % 3; changes > 0; --changes) {
                text = mutated(text, rng);
            }
            const std::string message = refusal_building(folder, text);
            if (message == "(accepted)") {
                ++accepted;
                continue;
            }
            ++refused;
            const std::size_t line_end = message.find_first_not_of("0123456789", prefix.size());
            const bool placed = message.rfind(prefix, 0) == 0 && line_end > prefix.size() &&
                                message.compare(line_end, 2, ": ") == 0;
            EXPECT_TRUE(placed) << message.substr(0, 400) << "\nfor\n" << text.substr(0, 4000);
            EXPECT_LT(message.size(), 1000u) << message.substr(0, 400);
        }
    }
    // Both ends were reached: changes that still make a machine, and refusals.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kerfly::sim
