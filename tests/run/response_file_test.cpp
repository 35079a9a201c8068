// Response files: how a line is split, long lines, nesting, and the file named like
// a response file.
#include <gtest/gtest.h>

#include "machine/dos_file.h"
#include "run/command_line.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_file_bytes;
using How = sim::RunEnd::How;

// The folder is drive C:.
sim::MachineConfig on_disk(const TemporaryFolder& disk, std::vector<std::string> arguments = {}) {
    sim::MachineConfig c;
    c.disk_dir = disk.path();
    c.arguments = std::move(arguments);
    return c;
}

using Lines = std::vector<std::vector<std::string>>;

// Every line of the file as read_response_line splits it.
Lines split_file(const TemporaryFolder& disk, const std::string& bytes) {
    write_file_bytes(disk / "LINES.RSP", bytes);
    TestMachine t(on_disk(disk));
    Lines lines;
    const sim::RunEnd end = t.run([&](Program& p) {
        TextFile file;
        ASSERT_TRUE(open_text_file(p.hw, "LINES.RSP", file));
        int count = 0;
        while (read_response_line(p, file, count)) {
            std::vector<std::string> line;
            for (int i = 1; i < count; ++i) line.emplace_back(p.run.command_line.response_args[i]);
            EXPECT_EQ(p.run.command_line.response_args[count], nullptr);
            lines.push_back(line);
        }
        close_text_file(p.hw, file);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    return lines;
}

TEST(ReadResponseLine, splits_at_blanks_and_tabs_outside_quotes) {
    const struct {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"/PF=\"A B\" /V\r\n", {"/PF=A B", "/V"}},
        {"  \t one\ttwo   three  \n", {"one", "two", "three"}},
        {"   \r\n", {}},
        {"a\\\"b c\r\n", {"a\"b c"}},      // an escaped quote still opens quoting
        {"\"x\\\"y\" z\r\n", {"x\"y z"}},  // and closes it
        {"\"open to the end", {"open to the end"}},
        {"cut\rhere\n", {"cut"}},
    };
    for (const auto& c : cases) {
        TemporaryFolder disk;
        const Lines lines = split_file(disk, c.line);
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0], c.arguments) << c.line;
    }
}

TEST(ReadResponseLine, reads_a_line_beyond_1023_characters_in_pieces) {
    TemporaryFolder disk;
    const Lines lines = split_file(disk, std::string(1500, 'a') + "\r\n/V\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::vector<std::string>{std::string(1023, 'a')});
    EXPECT_EQ(lines[1], std::vector<std::string>{std::string(477, 'a')});
    EXPECT_EQ(lines[2], std::vector<std::string>{"/V"});
}

TEST(ReadResponseLine, keeps_98_arguments_of_a_line_and_stops_at_ctrl_z) {
    TemporaryFolder disk;
    std::string line;
    for (int i = 0; i < 120; ++i) line += "a" + std::to_string(i) + " ";
    const Lines lines = split_file(disk, line + "\r\nlast\r\n\x1Aunseen\r\n");
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 98u);
    EXPECT_EQ(lines[0].back(), "a97");
    EXPECT_EQ(lines[1], std::vector<std::string>{"last"});
}

struct Outcome {
    sim::RunEnd end;
    RunOptions options = 0;
    std::string rom_file_name;
    std::string platform_option_string;
};

Outcome parse(const TemporaryFolder& disk, std::vector<std::string> arguments) {
    TestMachine t(on_disk(disk, std::move(arguments)));
    Outcome o;
    o.end = t.run([](Program& p) { parse_command_line(p); });
    o.options = t.program.run.options;
    o.rom_file_name = t.program.run.rom_file_name;
    o.platform_option_string = t.program.run.platform_option_string;
    return o;
}

TEST(ResponseFile, gives_its_switches_and_quoted_values) {
    TemporaryFolder disk;
    write_file_bytes(disk / "OPTS.RSP", "/PF=\"A B\" /V\r\n\r\n  /Z   new.rom\r\n");
    const Outcome o = parse(disk, {"@OPTS.RSP", "/X"});
    ASSERT_EQ(o.end.how, How::returned) << o.end.message;
    EXPECT_EQ(o.options, INITIAL_RUN_OPTIONS | OPT_PF | OPT_V | OPT_Z | OPT_X | OPT_EARLY_SCREEN);
    EXPECT_EQ(o.platform_option_string, "A B");
    EXPECT_EQ(o.rom_file_name, "new.rom");
}

TEST(ResponseFile, nested_file_is_read_where_named_and_the_line_goes_on) {
    TemporaryFolder disk;
    write_file_bytes(disk / "OUTER.RSP", "/V @INNER.RSP outer.rom\r\n/I\r\n");
    write_file_bytes(disk / "INNER.RSP", "/Z inner.rom\r\n/PF=\"in ner\"\r\n");
    const Outcome o = parse(disk, {"@OUTER.RSP"});
    ASSERT_EQ(o.end.how, How::returned) << o.end.message;
    EXPECT_EQ(o.options, INITIAL_RUN_OPTIONS | OPT_V | OPT_Z | OPT_PF | OPT_I | OPT_EARLY_SCREEN);
    EXPECT_EQ(o.rom_file_name, "outer.rom");
    EXPECT_EQ(o.platform_option_string, "in ner");
}

TEST(ResponseFile, naming_itself_ends_in_the_usage_text) {
    TemporaryFolder disk;
    write_file_bytes(disk / "LOOP.RSP", "/V @LOOP2.RSP\r\n");
    write_file_bytes(disk / "LOOP2.RSP", "@LOOP.RSP\r\n");
    const Outcome o = parse(disk, {"@LOOP.RSP"});
    EXPECT_EQ(o.end.how, How::exit) << o.end.message;
    EXPECT_EQ(o.end.code, 255);
}

TEST(ResponseFile, eight_deep_is_read_and_nine_deep_is_refused) {
    TemporaryFolder disk;
    for (int i = 1; i <= 9; ++i) {
        write_file_bytes(disk / ("D" + std::to_string(i)),
                         i == 9 ? "/V\r\n" : "@D" + std::to_string(i + 1) + "\r\n");
    }
    const Outcome eight = parse(disk, {"@D2"});
    ASSERT_EQ(eight.end.how, How::returned) << eight.end.message;
    EXPECT_NE(eight.options & OPT_V, 0u);
    const Outcome nine = parse(disk, {"@D1"});
    EXPECT_EQ(nine.end.how, How::exit);
    EXPECT_EQ(nine.end.code, 255);
}

TEST(ResponseFile, an_existing_file_named_with_the_at_sign_is_the_image) {
    TemporaryFolder disk;
    write_file_bytes(disk / "@LIST", "not read\r\n");
    write_file_bytes(disk / "LIST", "/V\r\n");
    const Outcome o = parse(disk, {"@LIST"});
    ASSERT_EQ(o.end.how, How::returned) << o.end.message;
    EXPECT_EQ(o.rom_file_name, "@LIST");
    EXPECT_EQ(o.options, INITIAL_RUN_OPTIONS);
}

TEST(ResponseFile, a_refused_switch_inside_ends_in_the_usage_text) {
    TemporaryFolder disk;
    write_file_bytes(disk / "BAD.RSP", "/V\r\n/K\r\n");
    const Outcome o = parse(disk, {"@BAD.RSP"});
    EXPECT_EQ(o.end.how, How::exit);
    EXPECT_EQ(o.end.code, 255);
}

}  // namespace
}  // namespace kerfly
