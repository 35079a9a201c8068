// The three programs as a user meets them: their manual pages read by man-db, and
// `cmake --install` of this build folder into a prefix of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/temporary_folder.h"

namespace kerfly::testing {
namespace {

const std::filesystem::path BUILD_DIR = KERFLY_BUILD_DIR;
const char* const PROGRAMS[] = {"kerfly", "kerfly_image", "kerfly_module"};

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// `command` through the shell, its standard output and error kept apart.
Ran run(const std::string& command) {
    const TemporaryFolder folder;
    const auto out = folder / "out";
    const auto err = folder / "err";
    const int raw =
        std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    Ran ran;
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ran.out = read_file_bytes(out);
    ran.err = read_file_bytes(err);
    return ran;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Whether the page names the option itself, not only a longer one it begins
// (--screenshot in --screenshots). In roff a hyphen meant as a minus sign is \-.
bool names_option(const std::string& page, const std::string& option) {
    std::string roff;
    for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    for (std::size_t at = page.find(roff); at != std::string::npos; at = page.find(roff, at + 1)) {
        const std::size_t after = at + roff.size();
        if (after == page.size() || !(std::isalnum(static_cast<unsigned char>(page[after])) ||
                                      page[after] == '\\' || page[after] == '_'))
            return true;
    }
    return false;
}

TEST(ManPages, read_without_a_warning_and_carry_the_version_and_a_whatis_line) {
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        const auto page = BUILD_DIR / "man" / (program + ".1");
        // w: every warning groff has, not only man-db's default few. A locale every Debian
        // has, and no sandbox, which some containers refuse: only the page may speak up.
        const Ran shown = run(
            "LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man --warnings=w -l " + quoted(page));
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.err, "");
        EXPECT_NE(shown.out.find("kerfly " KERFLY_VERSION), std::string::npos);
        const Ran whatis = run("lexgrog " + quoted(page));
        EXPECT_EQ(whatis.status, 0) << whatis.out << whatis.err;
    }
}

TEST(ManPages, name_every_option_the_programs_help_lists) {
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        const Ran help = run(quoted(BUILD_DIR / program) + " --help");
        ASSERT_EQ(help.status, 0) << help.err;
        std::set<std::string> options;
        for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end;
             ++it) {
            options.insert(it->str());
        }
        EXPECT_GT(options.size(), 2u);
        const std::string page = read_file_bytes(BUILD_DIR / "man" / (program + ".1"));
        for (const std::string& name : options) EXPECT_TRUE(names_option(page, name)) << name;
    }
}

TEST(Install, puts_the_programs_and_their_manual_pages_under_the_prefix) {
    const TemporaryFolder prefix;
    const Ran install = run(std::string(KERFLY_CMAKE) + " --install " + quoted(BUILD_DIR) +
                            " --prefix " + quoted(prefix.path()));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        const Ran version = run(quoted(prefix / "bin" / program) + " --version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, program + " " KERFLY_VERSION "\n");
        const Ran found = run("man -M " + quoted(prefix / "share/man") + " -w " + program);
        EXPECT_EQ(found.out, (prefix / "share/man/man1" / (program + ".1")).string() + "\n")
            << found.err;
    }
}

}  // namespace
}  // namespace kerfly::testing
