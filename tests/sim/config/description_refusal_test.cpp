// Refusals of a machine description that come only when the machine is built from it,
// and long values in messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
        // After "DIR/machine.toml:"; DIR stands for the folder, {NAME} for its file NAME as
        // messages show a host file.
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
         "3: [[flash]] initial_contents: {short.bin} holds 9 bytes, the AMD 29F002T has "
         "262144"},
        {"initial contents missing",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"none.bin\"\n",
         "3: [[flash]] initial_contents: {none.bin} cannot be read for the AMD 29F002T"},
        {"kept contents of another size",
         "[[flash]]\npart = \"AMD 29F002T\"\n\ncontents_file = \"short.bin\"\n",
         "4: [[flash]] contents_file: {short.bin} holds 9 bytes, the AMD 29F002T has 262144"},
        {"built-in file misspelt",
         "name = \"x\"\n[dos]\nfiles = { \"PLATFORM.BIN\" = \"Builtin:ref\" }\n",
         "3: [dos] files \"PLATFORM.BIN\": {Builtin:ref} cannot be read for C:\\PLATFORM.BIN"},
    };
    const TemporaryFolder folder;
    testing::write_file_bytes(folder / "short.bin", "123456789");
    const std::string dir = folder.path().string();
    for (const auto& c : cases) {
        std::string expected = std::string("DIR/machine.toml:") + c.message;
        for (const char* name : {"short.bin", "none.bin", "Builtin:ref"}) {
            replace_all(expected, "{" + std::string(name) + "}", shown_file(folder / name));
        }
        replace_all(expected, "DIR", dir);
        EXPECT_EQ(refusal_building(folder, c.text), expected) << c.what;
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

}  // namespace
}  // namespace kerfly::sim
