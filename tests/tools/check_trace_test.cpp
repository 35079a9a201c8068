// tools/check-trace, which every trace the tests write goes through: it must refuse what
// a script reading the trace could not rely on, and let additions through unless closed.
#include <gtest/gtest.h>

#include <string>

#include "support/temporary_folder.h"
#include "support/trace_check.h"

namespace kerfly::testing {
namespace {

const std::string HEADER = R"({"t":0,"ev":"trace","version":1})"
                           "\n";
const std::string END = R"({"t":900,"ev":"end","how":"exit","code":0})"
                        "\n";

std::string line(const std::string& fields) {
    return "{\"t\":10," + fields + "}\n";
}

TraceCheck check(const std::string& text, bool closed = true) {
    const TemporaryFolder folder;
    write_file_bytes(folder / "trace.jsonl", text);
    return check_trace(folder / "trace.jsonl", closed);
}

TEST(CheckTrace, passes_every_event_the_schema_describes) {
    std::string screen = "[";
    for (int row = 0; row < 25; ++row) {
        screen += std::string(row ? "," : "") + "\"" + std::string(79, ' ') + "\xE2\x95\x94\"";
    }
    const std::string trace =
        HEADER + line(R"("ev":"port80","code":255)") + line(R"("ev":"tone","hz":1165,"ms":650)") +
        line(R"("ev":"cmos","index":15,"value":1)") +
        line(R"("ev":"key","key":"F10","screen":)" + screen + "]") +
        line(R"("ev":"dos","call":"open C:\\NEW.ROM mode 0 -> handle 5")") +
        line(R"("ev":"flash","part":"AMD 29F002T","cmd":"erase","offset":0,"bytes":65536)") +
        line(R"("ev":"flash","part":"AMD 29F002T","cmd":"unexpected","offset":683,"value":85,)"
             R"("expected":"55 at 2AA")") +
        line(R"("ev":"board_call","procedure":"platform_init","at":"2050:0120","words":[],)"
             R"("result":0,"instructions":7)") +
        line(
            R"("ev":"postmortem","part":"AMD 29F002T","blocks":[{"entry":1,"flash":4294836224,)"
            R"("bytes":65536,"state":"torn"}],"boot_code":"old","advice":"run it again","more":1)") +
        R"({"t":900,"ev":"end","how":"signal","code":130,"signal":"SIGINT","message":"stopped by SIGINT"})"
        "\n";
    const TraceCheck c = check(trace);
    EXPECT_EQ(c.status, 0) << c.said;
}

struct Refused {
    const char* name;
    std::string text;
    const char* said;
};

TEST(CheckTrace, refuses_what_a_script_could_not_rely_on) {
    const std::string port80 = line(R"("ev":"port80","code":1)");
    const Refused cases[] = {
        {"no end", HEADER + port80, R"(:2: no "end" event)"},
        {"two ends", HEADER + END + END, R"(:3: a second "end" event (the first is line 2))"},
        {"lines after the end", HEADER + END + port80,
         R"(:3: lines after the "end" event of line 2)"},
        {"no first line", port80 + END, R"(:1: the first line is not the "trace" event)"},
        {"a first line later",
         R"({"t":5,"ev":"trace","version":1})"
         "\n" +
             END,
         ":1: .t: 0 was expected"},
        {"a second first line", HEADER + HEADER + END,
         R"(:2: a "trace" event after the first line)"},
        {"another version",
         R"({"t":0,"ev":"trace","version":2})"
         "\n" +
             END,
         ":1: .version: 1 was expected"},
        {"a byte out of range", HEADER + line(R"("ev":"port80","code":256)") + END,
         ":2: .code: 256 is greater than the maximum of 255"},
        {"no bytes for a command",
         HEADER + line(R"("ev":"flash","part":"AMD 29F002T","cmd":"erase","offset":0)") + END,
         ":2: line: 'bytes' is a required property"},
        {"an ending of no name",
         HEADER + R"({"t":9,"ev":"end","how":"crash","code":0})"
                  "\n",
         ":2: .how: 'crash' is not one of"},
        {"a signal not named",
         HEADER + R"({"t":9,"ev":"end","how":"signal","code":130})"
                  "\n",
         ":2: line: 'signal' is a required property"},
        {"a field twice", HEADER + line(R"("ev":"port80","code":1,"code":2)") + END,
         R"(:2: not a JSON object: field "code" given twice)"},
        {"cut short", HEADER + R"({"t":9,"ev":"end","how":"exit","code":0})",
         ":2: the last line is cut short (no newline)"},
        {"not UTF-8", HEADER + line("\"ev\":\"dos\",\"call\":\"open NEU\x9A.ROM\"") + END,
         "can't decode byte 0x9a"},
        {"an event not described", HEADER + line(R"("ev":"plan")") + END,
         R"(:2: event "plan" is not in the schema)"},
        {"a field not described", HEADER + line(R"("ev":"port80","code":1,"colour":"red")") + END,
         R"(:2: field "colour" of "port80" is not in the schema)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceCheck result = check(c.text);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.said.find(c.said), std::string::npos) << result.said;
    }
}

// What a later version adds must not break a script that checks against this one.
TEST(CheckTrace, lets_added_events_and_fields_through_unless_closed) {
    const TraceCheck c = check(HEADER + line(R"("ev":"plan","blocks":3)") +
                                   line(R"("ev":"port80","code":1,"colour":"red")") + END,
                               false);
    EXPECT_EQ(c.status, 0) << c.said;
}

}  // namespace
}  // namespace kerfly::testing
