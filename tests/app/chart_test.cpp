#include "app/chart.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "app/host.h"
#include "support/temporary_folder.h"
#include "support/trace_check.h"

namespace kerfly::app {
namespace {

using kerfly::testing::read_file_bytes;
using kerfly::testing::TemporaryFolder;
using kerfly::testing::write_file_bytes;

Timeline timeline_of(const std::string& trace) {
    std::istringstream in(trace);
    std::string error;
    const auto tl = read_timeline(in, error);
    EXPECT_TRUE(tl) << error;
    return tl.value_or(Timeline{});
}

// A trace of port 0x80 codes 1 ms apart, each posted twice as post_checkpoint does.
std::string codes_trace(const std::vector<int>& codes, const std::string& tail = "") {
    std::string trace;
    std::uint64_t t = 1'000'000;
    for (const int code : codes) {
        for (const std::uint64_t at : {t, t + 375}) {
            trace += "{\"t\":" + std::to_string(at) +
                     ",\"ev\":\"port80\",\"code\":" + std::to_string(code) + "}\n";
        }
        t += 1'000'000;
    }
    return trace + tail;
}

std::vector<std::string> step_list(const Timeline& tl) {
    std::vector<std::string> steps;
    for (const ChartStep& s : tl.steps) {
        steps.push_back(std::to_string(s.block) + " " + s.name + (s.finished ? "" : " unfinished"));
    }
    return steps;
}

std::vector<std::string> phase_names(const Timeline& tl) {
    std::vector<std::string> names;
    for (const ChartPhase& p : tl.phases) names.push_back(p.name);
    return names;
}

// The built-in reference machine's update, as README's run command does it.
struct ReferenceRun {
    ReferenceRun() {
        HostOptions o;
        o.disk_dir = folder.path().string();
        o.trace_file = (folder / "trace.jsonl").string();
        o.chart_file = (folder / "chart.html").string();
        o.use_terminal = false;
        status = run_host(o);
        kerfly::testing::expect_valid_trace(o.trace_file);
        timeline = timeline_of(read_file_bytes(o.trace_file));
    }
    TemporaryFolder folder;
    int status = -1;
    Timeline timeline;
};

TEST(ChartTimeline, reference_update_has_the_checklist_phases_and_every_block_step_in_order) {
    const ReferenceRun run;
    ASSERT_EQ(run.status, 0);
    const Timeline& tl = run.timeline;
    EXPECT_EQ(phase_names(tl),
              (std::vector<std::string>{"Start-up", "Load initialization file",
                                        "Environment checks", "Load BIOS ROM image", "Image checks",
                                        "Identify flash memory type", "Flash memory block",
                                        "Flash programming complete", "Ending"}));
    for (std::size_t i = 1; i < tl.phases.size(); ++i) {
        EXPECT_EQ(tl.phases[i].begin, tl.phases[i - 1].end) << i;
    }
    // The board's table: the settings sector saved, six blocks, the settings restored, the
    // last block; the flat-mode switch's codes are neither steps nor errors.
    std::vector<std::string> expected = {"0 save"};
    for (int b = 1; b <= 6; ++b) {
        expected.push_back(std::to_string(b) + " erase");
        expected.push_back(std::to_string(b) + " program");
    }
    expected.insert(expected.end(), {"7 restore", "8 erase", "8 program"});
    EXPECT_EQ(step_list(tl), expected);
    EXPECT_FALSE(tl.fatal);
    std::uint64_t programmed = 0;
    for (const ChartStep& s : tl.steps) {
        EXPECT_EQ(s.entry, s.block);  // the board's before-block call names each entry
        EXPECT_LT(s.begin, s.end);
        programmed += s.bytes_programmed;
        if (s.name == "erase") {
            EXPECT_EQ(s.bytes_erased, s.last_offset - s.first_offset);
        }
    }
    EXPECT_EQ(programmed, 256u * 1024);  // the whole part, the saved settings sector with it
    EXPECT_EQ(tl.steps[1].portions, 1);
    EXPECT_EQ(tl.steps[2].portions, 17);  // the step's code, then one per 4 KB
    ASSERT_TRUE(tl.ending);
    EXPECT_EQ(tl.ending->how, "reset");
    EXPECT_EQ(tl.ending->code, 0);
    for (std::size_t i = 1; i < tl.codes.size(); ++i) {
        EXPECT_FALSE(tl.codes[i].code == tl.codes[i - 1].code &&
                     tl.codes[i].t - tl.codes[i - 1].t < 1000)
            << "a repost counted twice at " << tl.codes[i].t;
    }
    // The final key wait: from the end of the completion tone to the next checkpoint.
    ASSERT_EQ(tl.keys.size(), 1u);
    ASSERT_FALSE(tl.tones.empty());
    const ChartTone& tone = tl.tones.back().ms == 650 ? tl.tones.back() : tl.tones.end()[-2];
    EXPECT_EQ(tl.keys[0].begin, tone.t + 650'000'000u);
    EXPECT_LE(tl.keys[0].begin, tl.keys[0].pressed);
    EXPECT_GT(tl.keys[0].end, tl.keys[0].pressed);
    EXPECT_EQ(tl.keys[0].key, "Enter");
}

TEST(ChartTimeline, tells_blocks_apart_by_step_order_when_no_board_call_names_them) {
    struct Case {
        std::vector<int> codes;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {{0x0F, 0x10, 0x11, 0x16, 0x17, 0x18, 0x18, 0x19, 0x12, 0x13, 0x1D},
         {"0 save", "1 erase", "1 program", "2 restore"}},
        {{0x0F, 0x16, 0x17, 0x18, 0x19, 0x16, 0x17, 0x18, 0x19, 0x1D},
         {"0 erase", "0 program", "1 erase", "1 program"}},
        {{0x0F, 0x18, 0x19, 0x1A, 0x1B, 0x18, 0x19, 0x1D}, {"0 program", "0 verify", "1 program"}},
        {{0x0F, 0x10, 0x11, 0x10, 0x11, 0x1D}, {"0 save", "1 save"}},
        {{0x0F, 0x14, 0x14, 0x15, 0x16, 0x17, 0x18, 0x18},
         {"0 zero", "0 erase", "0 program unfinished"}},
        // Before identification the same numbers are other things (0x11: control register 0).
        {{0x09, 0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0x0A, 0x10, 0x0F}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        const Timeline tl = timeline_of(codes_trace(c.codes));
        EXPECT_EQ(step_list(tl), c.steps);
        EXPECT_FALSE(tl.fatal);
    }
}

// A failed update as the trace tells it: programming stops with -34, then the endless
// alarm until the time limit; the post-mortem comes just before the end.
const std::string FAILED_TRACE =
    "{\"t\":0,\"ev\":\"trace\",\"version\":1}\n\n" +
    codes_trace(
        {0x01, 0x00, 0x03, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x16, 0x17, 0x18, 0x18},
        "{\"t\":14600000,\"ev\":\"flash\",\"part\":\"AMD 29F002T\",\"cmd\":\"program\","
        "\"offset\":65536,\"bytes\":1}\n"
        "{\"t\":14700000,\"ev\":\"flash\",\"part\":\"AMD 29F002T\",\"cmd\":\"unexpected\","
        "\"offset\":66901,\"value\":170,\"expected\":\"F0 (reset) after DQ5\"}\n"
        "{\"t\":20000000,\"ev\":\"port80\",\"code\":222}\n"
        "{\"t\":20000375,\"ev\":\"port80\",\"code\":222}\n"
        "{\"t\":20500000,\"ev\":\"tone\",\"hz\":58,\"ms\":650}\n"
        "{\"t\":21000000,\"ev\":\"port80\",\"code\":255}\n"
        "{\"t\":22000000,\"ev\":\"port80\",\"code\":222}\n"
        "{\"t\":29000000,\"ev\":\"postmortem\",\"part\":\"AMD 29F002T\",\"blocks\":["
        "{\"entry\":1,\"flash\":4294770688,\"bytes\":65536,\"state\":\"torn\"},"
        "{\"entry\":2,\"flash\":4294836224,\"bytes\":65536,\"state\":\"unchanged\"},"
        "{\"entry\":3,\"flash\":4294901760,\"bytes\":49152,\"state\":\"erased\"},"
        "{\"entry\":4,\"flash\":4294950912,\"bytes\":16384,\"state\":\"new\"}],"
        "\"boot_code\":\"old\",\"advice\":\"run the same update again\"}\n"
        "{\"t\":30000000,\"ev\":\"end\",\"how\":\"time-limit\",\"code\":124,"
        "\"message\":\"virtual time limit of 60 s reached\"}\n");

TEST(ChartTimeline, a_failed_update_stops_its_step_and_phase_at_the_fatal_error) {
    const Timeline tl = timeline_of(FAILED_TRACE);
    ASSERT_TRUE(tl.fatal);
    EXPECT_EQ(tl.fatal->error, -34);
    EXPECT_EQ(tl.fatal->t, 20'000'000u);
    EXPECT_EQ(step_list(tl), (std::vector<std::string>{"0 erase", "0 program unfinished"}));
    EXPECT_EQ(tl.steps[1].end, 20'000'000u);
    EXPECT_EQ(tl.steps[1].bytes_programmed, 1u);
    EXPECT_EQ(tl.steps[1].unexpected, 1u);
    ASSERT_FALSE(tl.phases.empty());
    EXPECT_EQ(tl.phases.back().name, "Flash memory block");
    EXPECT_TRUE(tl.phases.back().open);
    EXPECT_EQ(tl.phases.back().end, 20'000'000u);
    ASSERT_TRUE(tl.postmortem);
    EXPECT_EQ(tl.postmortem->blocks.size(), 4u);
    EXPECT_EQ(tl.postmortem->blocks[0].state, "torn");
    EXPECT_EQ(tl.postmortem->blocks[0].flash, 0xFFFD0000u);
    EXPECT_EQ(tl.postmortem->advice, "run the same update again");
    EXPECT_EQ(tl.ending->how, "time-limit");
    EXPECT_EQ(tl.length, 30'000'000u);
}

TEST(ChartTimeline, error_codes_are_told_from_the_flat_mode_switch_and_the_final_key) {
    // -1 posts 0xFF, as the final key's checkpoint does; only the final box tells them apart.
    const Timeline early = timeline_of(codes_trace(
        {0x01, 0x00, 0x03, 0x05, 0x09, 0x13, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0x0A, 0xFF}));
    ASSERT_TRUE(early.fatal);
    EXPECT_EQ(early.fatal->error, -1);
    EXPECT_EQ(early.phases.back().name, "Environment checks");

    const Timeline finished = timeline_of(codes_trace({0x0F, 0x1D, 0x1E, 0xFF}));
    EXPECT_FALSE(finished.fatal);
    EXPECT_EQ(finished.phases.back().name, "Ending");

    // Past a failed flat-mode switch an F-code is an error again.
    const Timeline stray = timeline_of(codes_trace({0x09, 0x13, 0xF0, 0xF3}));
    ASSERT_TRUE(stray.fatal);
    EXPECT_EQ(stray.fatal->error, 0xF3 - 256);
}

TEST(ChartTimeline, refuses_lines_that_are_not_trace_events_and_names_them) {
    for (const char* bad : {"not json", "{\"ev\":\"port80\",\"code\":1}", "[1,2]",
                            "{\"t\":-5,\"ev\":\"port80\"}", "{\"t\":1,\"ev\":3}"}) {
        std::istringstream in(std::string("{\"t\":0,\"ev\":\"trace\",\"version\":1}\n") + bad +
                              "\n");
        std::string error;
        EXPECT_FALSE(read_timeline(in, error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

// ---- the page in a real browser ----

bool have_chromium() {
    return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

// Loads the page from its file with no network and a profile of its own.
std::string chromium(const TemporaryFolder& folder, const std::filesystem::path& page,
                     const std::string& action) {
    const std::string command =
        "chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--user-data-dir='" +
        (folder / "profile").string() + "' --window-size=1600,1000 " + action + " 'file://" +
        page.string() + "' >'" + (folder / "out").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file_bytes(folder / "out");
}

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;

    std::size_t count(std::uint32_t colour) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            n += static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]) == colour;
        }
        return n;
    }
};

Picture screenshot(const TemporaryFolder& folder, const std::filesystem::path& page) {
    const auto png = folder / "shot.png";
    chromium(folder, page, "--screenshot='" + png.string() + "'");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        ADD_FAILURE() << "no screenshot: " << image.message;
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
    }
    p.width = image.width;
    p.height = image.height;
    return p;
}

// "block step" for each step bar Chromium built, in document order.
std::vector<std::string> step_bars(const std::string& dom) {
    std::vector<std::string> bars;
    const std::regex bar(
        R"re(<rect[^>]*class="step[^"]*" data-block="(\d+)" data-step="([a-z]+)")re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), bar); it != std::sregex_iterator();
         ++it) {
        bars.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return bars;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ChartPage, reference_update_shows_one_bar_per_block_step_in_chromium) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (tools/setup installs it)";
    const ReferenceRun run;
    const auto page = run.folder / "chart.html";
    const std::string html = read_file_bytes(page);
    EXPECT_EQ(html.find("http"), html.find("http://www.w3.org/2000/svg"))
        << "the page names nothing to fetch";
    EXPECT_EQ(html.find("src="), std::string::npos);

    const std::string dom = chromium(run.folder, page, "--dump-dom");
    std::vector<std::string> expected;
    for (const ChartStep& s : run.timeline.steps)
        expected.push_back(std::to_string(s.block) + " " + s.name);
    EXPECT_EQ(step_bars(dom), expected);
    // The whole run, then the stretch before the first block again on its own.
    const std::size_t zoom = dom.find("<svg id=\"start\"");
    ASSERT_NE(zoom, std::string::npos);
    EXPECT_EQ(occurrences(dom.substr(0, zoom), "class=\"phase\""), run.timeline.phases.size());
    EXPECT_NE(dom.find("<title>block 1 (plan entry 1), erase: "), std::string::npos);

    const Picture shot = screenshot(run.folder, page);
    EXPECT_EQ(shot.width, 1600u);
    // Erase and program bars drawn in their colours: a page that is there, not blank.
    EXPECT_GT(shot.count(0xE08A1E), 5000u);
    EXPECT_GT(shot.count(0x2E9E4F), 5000u);
}

TEST(ChartPage, failed_update_shows_the_unfinished_step_the_error_and_the_post_mortem) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (tools/setup installs it)";
    const TemporaryFolder folder;
    write_file_bytes(folder / "failed.jsonl", FAILED_TRACE);
    std::string error;
    ASSERT_TRUE(write_chart((folder / "failed.jsonl").string(), (folder / "failed.html").string(),
                            "failed <run> & more", error))
        << error;
    const std::string dom = chromium(folder, folder / "failed.html", "--dump-dom");
    EXPECT_EQ(step_bars(dom), (std::vector<std::string>{"0 erase", "0 program"}));
    EXPECT_EQ(occurrences(dom, "class=\"step unfinished\""), 1u);
    EXPECT_EQ(occurrences(dom, "class=\"fatal\""), 1u);
    EXPECT_NE(dom.find("fatal error -34 (DE on port 0x80): Write to flash memory failed"),
              std::string::npos);
    for (const char* state : {"torn", "unchanged", "erased", "new"}) {
        EXPECT_EQ(occurrences(dom, std::string("class=\"pm-block\" data-state=\"") + state), 1u)
            << state;
    }
    EXPECT_NE(dom.find("run the same update again"), std::string::npos);
    EXPECT_NE(dom.find("failed &lt;run&gt; &amp; more"), std::string::npos);

    const Picture shot = screenshot(folder, folder / "failed.html");
    EXPECT_GT(shot.count(0xD93025), 2000u);  // the torn block and the error
}

TEST(ChartPage, chart_alone_leaves_no_trace_behind_and_a_bad_trace_is_refused) {
    const TemporaryFolder folder;
    HostOptions o;
    o.disk_dir = folder.path().string();
    o.chart_file = (folder / "chart.html").string();
    o.use_terminal = false;
    o.arguments = {"/V"};
    EXPECT_EQ(run_host(o), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() /
                                         ("kerfly-chart-" + std::to_string(getpid()) + ".jsonl")));
    const std::string html = read_file_bytes(o.chart_file);
    EXPECT_NE(html.find("KERFLY run: kerfly /V"), std::string::npos);
    EXPECT_NE(html.find("data-step=\"verify\""), std::string::npos);

    write_file_bytes(folder / "bad.jsonl", "{\"t\":1,\"ev\":\"port80\",\"code\":1}\n{\"t\":\n");
    std::string error;
    EXPECT_FALSE(
        write_chart((folder / "bad.jsonl").string(), (folder / "bad.html").string(), "", error));
    EXPECT_NE(error.find("bad.jsonl: line 2"), std::string::npos) << error;
}

}  // namespace
}  // namespace kerfly::app
