#include "app/host.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/event_fan_out.h"
#include "app/real_hardware.h"
#include "app/trace.h"
#include "sim/board/vga.h"
#include "support/temporary_folder.h"
#include "support/trace_check.h"

namespace kerfly::app {
namespace {

using kerfly::testing::read_file_bytes;
using kerfly::testing::TemporaryFolder;
using kerfly::testing::write_file_bytes;

struct ParseCase {
    std::vector<std::string> args;
    std::string machine_file;
    std::vector<std::string> keys;
    std::vector<std::string> arguments;
};

TEST(HostOptions, come_first_and_leave_the_rest_to_the_utility) {
    const ParseCase cases[] = {
        {{"--machine", "m.toml", "/V", "/BU", "NEW.ROM"}, "m.toml", {}, {"/V", "/BU", "NEW.ROM"}},
        {{"--keys", "Enter,y", "--", "--machine", "x"}, "", {"Enter", "y"}, {"--machine", "x"}},
        {{"-V", "--machine", "m.toml"}, "", {}, {"-V", "--machine", "m.toml"}},
        {{}, "", {}, {}},
    };
    for (const ParseCase& c : cases) {
        std::string error;
        const auto o = parse_host_options(c.args, error);
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(o->machine_file, c.machine_file);
        EXPECT_EQ(o->keys, c.keys);
        EXPECT_EQ(o->arguments, c.arguments);
    }
}

TEST(HostOptions, take_the_screenshot_folder_and_the_version_request) {
    std::string error;
    const auto o = parse_host_options({"--version", "--screenshots", "shots", "/V"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->version);
    EXPECT_EQ(o->screenshots_dir, "shots");
    EXPECT_EQ(o->arguments, std::vector<std::string>{"/V"});
    EXPECT_EQ(std::string(host_version), "kerfly " KERFLY_VERSION "\n");
}

TEST(HostOptions, refuse_unknown_options_missing_values_and_unknown_keys) {
    const std::vector<std::vector<std::string>> bad = {
        {"--machin", "x"}, {"--trace"}, {"--keys", "Enter,Hyper"}};
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parse_host_options(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(ExitStatus, follows_how_the_machine_ended) {
    sim::Machine machine{sim::MachineConfig{}};
    Program finished(machine);
    Program failed(machine);
    failed.run.fatal_error_number = -7;
    using How = sim::RunEnd::How;
    EXPECT_EQ(exit_status({How::exit, 249, "", 0}, finished), 249);
    EXPECT_EQ(exit_status({How::reset, 0, "", 0}, finished), 0);
    EXPECT_EQ(exit_status({How::reset, 0, "", 0}, failed), 249);
    EXPECT_EQ(exit_status({How::halt, 0, "", 0}, failed), 249);
    EXPECT_EQ(exit_status({How::time_limit, 0, "", 0}, finished), STATUS_TIME_LIMIT);
    EXPECT_EQ(exit_status({How::fault, 0, "", 0}, finished), STATUS_MACHINE_FAULT);
    EXPECT_EQ(exit_status({How::power_loss, 0, "", 0}, failed), STATUS_POWER_LOSS);
}

TEST(TraceFile, json_strings_escape_quotes_backslashes_and_controls_and_keep_to_utf8) {
    EXPECT_EQ(json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    // UTF-8 passes through, up to U+10FFFF; anything else is one U+FFFD a byte: a code
    // page 437 name, a cut sequence, overlong forms, surrogates.
    const std::pair<std::string, std::string> bytes[] = {
        {"\xE2\x95\x94 \xF4\x8F\xBF\xBF", "\xE2\x95\x94 \xF4\x8F\xBF\xBF"},
        {"NEU\x9A.ROM", "NEU\\ufffd.ROM"},
        {"\xE2\x95", "\\ufffd\\ufffd"},
        {"\xC0\xAF", "\\ufffd\\ufffd"},
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
    };
    for (const auto& [text, json] : bytes) EXPECT_EQ(json_string(text), "\"" + json + "\"") << json;
}

TEST(TraceFile, key_events_reach_the_trace_with_the_screen_and_every_other_observer) {
    const TemporaryFolder folder;
    const auto path = folder / "trace.jsonl";
    sim::Machine machine{sim::MachineConfig{}};
    struct KeyCount final : sim::MachineEvents {
        int keys = 0;
        void key(std::uint64_t, const sim::KeyStroke&) override { ++keys; }
    } count;
    {
        TraceWriter trace(path.string(), machine);
        EventFanOut events;
        events.add(&trace);
        events.add(&count);
        machine.set_events(&events);
        machine.typist().queue_key(*sim::key_by_name("Esc"));
        machine.typist().press_next_key(machine.now());
        machine.set_events(nullptr);
        trace.end({sim::RunEnd::How::exit, 0, "", machine.now()}, 0);
    }
    kerfly::testing::expect_valid_trace(path);
    const std::string text = read_file_bytes(path);
    EXPECT_NE(text.find("\"ev\":\"key\",\"key\":\"Esc\",\"screen\":[" +
                        json_string(machine.vga().screen_lines()[0])),
              std::string::npos)
        << text;
    EXPECT_EQ(count.keys, 1);
}

TEST(TraceFile, flash_lines_join_bytes_programmed_in_a_row_and_show_unexpected_cycles) {
    const TemporaryFolder folder;
    const auto path = folder / "trace.jsonl";
    sim::Machine machine{sim::MachineConfig{}};
    {
        TraceWriter trace(path.string(), machine);
        const auto command = [&](std::uint64_t t, const char* what, std::uint32_t offset,
                                 std::uint32_t bytes, const char* part = "AMD 29F002T") {
            trace.flash_command(
                t,
                sim::FlashCommand{.part = part, .command = what, .offset = offset, .bytes = bytes});
        };
        command(100, "erase", 0x30000, 0x8000);
        for (std::uint32_t i = 0; i < 3; ++i) command(200 + i, "program", 0x30000 + i, 1);
        command(300, "program", 0x30010, 1);  // not the next byte
        trace.port80(350, 0x2A);              // another event ends the run
        command(400, "program", 0x30011, 1);
        command(401, "program", 0x30012, 1, "SST 39SF040");  // another part
        trace.flash_command(450, sim::FlashCommand{.part = "AMD 29F002T",
                                                   .command = "unexpected",
                                                   .offset = 0x2AB,
                                                   .value = 0x55,
                                                   .expected = "55 at 2AA"});
        trace.end({sim::RunEnd::How::exit, 0, "", 500}, 0);
    }
    kerfly::testing::expect_valid_trace(path);
    const std::string flash = R"(,"ev":"flash","part":)";
    EXPECT_EQ(
        read_file_bytes(path),
        R"({"t":0,"ev":"trace","version":1})"
        "\n"
        R"({"t":100)" +
            flash +
            R"("AMD 29F002T","cmd":"erase","offset":196608,"bytes":32768})"
            "\n"
            R"({"t":200)" +
            flash +
            R"("AMD 29F002T","cmd":"program","offset":196608,"bytes":3})"
            "\n"
            R"({"t":300)" +
            flash +
            R"("AMD 29F002T","cmd":"program","offset":196624,"bytes":1})"
            "\n"
            R"({"t":350,"ev":"port80","code":42})"
            "\n"
            R"({"t":400)" +
            flash +
            R"("AMD 29F002T","cmd":"program","offset":196625,"bytes":1})"
            "\n"
            R"({"t":401)" +
            flash +
            R"("SST 39SF040","cmd":"program","offset":196626,"bytes":1})"
            "\n"
            R"({"t":450)" +
            flash +
            R"("AMD 29F002T","cmd":"unexpected","offset":683,"value":85,"expected":"55 at 2AA"})"
            "\n"
            R"({"t":500,"ev":"end","how":"exit","code":0})"
            "\n");
}

TEST(TraceFile, board_calls_show_the_procedure_its_words_result_and_instructions) {
    const TemporaryFolder folder;
    const auto path = folder / "trace.jsonl";
    sim::Machine machine{sim::MachineConfig{}};
    {
        TraceWriter trace(path.string(), machine);
        const std::uint16_t words[] = {3, 0, 0x0400, 0x2010};
        trace.board_call(120, sim::BoardCall{.procedure = "platform_read_flash",
                                             .segment = 0x2050,
                                             .offset = 0x0120,
                                             .words = words,
                                             .result = 4,
                                             .instructions = 123});
        trace.end({sim::RunEnd::How::fault, 0, "crash", 200}, STATUS_MACHINE_FAULT);
    }
    kerfly::testing::expect_valid_trace(path);
    EXPECT_EQ(read_file_bytes(path),
              R"({"t":0,"ev":"trace","version":1})"
              "\n"
              R"({"t":120,"ev":"board_call","procedure":"platform_read_flash","at":"2050:0120",)"
              R"("words":[3,0,1024,8208],"result":4,"instructions":123})"
              "\n"
              R"({"t":200,"ev":"end","how":"fault","code":125,"message":"crash"})"
              "\n");
}

TEST(KerflyRun, traces_checkpoints_the_key_wait_and_the_end_of_a_failed_run) {
    const TemporaryFolder dir;
    write_file_bytes(dir / "machine.toml", "[dos]\nfiles = {}\n");
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.screen_file = (dir / "screen.txt").string();
    o.screenshot_file = (dir / "screen.png").string();
    o.use_terminal = false;
    EXPECT_EQ(run_host(o), 249);  // no PLATFORM.BIN: -7

    kerfly::testing::expect_valid_trace(o.trace_file);
    const std::string trace = read_file_bytes(o.trace_file);
    std::size_t at = 0;
    for (const int code : {0x01, 0x01, 0x00, 0x00, 0xF9, 0xF9}) {
        at = trace.find("\"ev\":\"port80\",\"code\":" + std::to_string(code) + "}", at);
        EXPECT_NE(at, std::string::npos) << code;
        ++at;
    }
    const std::size_t key = trace.find("\"ev\":\"key\",\"key\":\"Enter\",\"screen\":[");
    ASSERT_NE(key, std::string::npos) << trace;
    EXPECT_NE(trace.find("File Open failed on PLATFORM.BIN", key), std::string::npos);
    EXPECT_NE(trace.find("\"ev\":\"end\",\"how\":\"exit\",\"code\":249"), std::string::npos)
        << trace;
    EXPECT_EQ(std::filesystem::file_size(o.screen_file) > 0, true);
    EXPECT_EQ(std::filesystem::file_size(o.screenshot_file) > 0, true);
}

TEST(KerflyRun, keeps_the_flash_contents_of_the_description_after_the_run) {
    const TemporaryFolder dir;
    write_file_bytes(dir / "machine.toml",
                     "[dos]\nfiles = {}\n"
                     "[[flash]]\npart = \"AMD 29F002T\"\ncontents_file = \"bios.bin\"\n");
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.path().string();
    o.use_terminal = false;
    EXPECT_EQ(run_host(o), 249);
    EXPECT_EQ(std::filesystem::file_size(dir / "bios.bin"), 256u * 1024);
    EXPECT_FALSE(std::filesystem::exists(dir / "bios.bin.tmp"));
}

TEST(KerflyRun, a_state_file_that_cannot_be_written_is_a_host_error_that_names_it) {
    const kerfly::testing::TemporaryFolder folder;
    const auto& dir = folder.path();
    std::filesystem::create_directories(dir / "cmos.bin.tmp");  // in the way of the save
    std::ofstream(dir / "machine.toml") << "[rtc]\ncmos_file = \"cmos.bin\"\n";
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.string();
    o.use_terminal = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_host(o, [](Program&) {}), STATUS_HOST_ERROR);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("kerfly: cannot write " + (dir / "cmos.bin.tmp").string() + "\n", 0), 0u)
        << said;
}

TEST(RealHardware, passing_through_needs_the_option_and_root_for_a_device_or_ports) {
    const TemporaryFolder dir;
    write_file_bytes(dir / "mem", std::string(4096, '\xFF'));
    const auto window = [](const std::filesystem::path& device) {
        sim::MachineConfig c;
        c.flash.at(0).passthrough = sim::PassthroughWindow{device, 0, 4096};
        return c;
    };
    sim::MachineConfig ports;
    ports.passthrough_ports = {0x00E8};
    struct Case {
        const char* what;
        sim::MachineConfig config;
        bool option;
        unsigned euid;
        const char* refusal;  // the start of what the refusal says; null: none
    };
    const Case cases[] = {
        {"a simulated machine", sim::MachineConfig{}, false, 1000, nullptr},
        {"a file window without the option", window(dir / "mem"), false, 0,
         "m.toml: passes the simulated PC's flash socket or ports through to this computer's"},
        {"ports without the option", ports, false, 0, "m.toml: passes"},
        {"a file window with the option", window(dir / "mem"), true, 1000, nullptr},
        // Any character device stands for /dev/mem here.
        {"a device window with the option, not root", window("/dev/null"), true, 1000,
         "--real-hardware: /dev/null at 0x00000000 (4096 bytes) can only be reached as root"},
        {"ports with the option, not root", ports, true, 1000,
         "--real-hardware: port 0x00E8 can only be reached as root"},
        {"ports with the option, as root", ports, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto refusal = real_hardware_refusal(c.config, "m.toml", c.option, c.euid);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << c.what << ": " << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << c.what << ": " << *refusal;
    }
}

TEST(KerflyRun, a_pass_through_description_without_the_option_is_refused_before_the_run) {
    const TemporaryFolder dir;
    const std::string window(256 * 1024, '\x5A');
    write_file_bytes(dir / "mem", window);
    write_file_bytes(dir / "machine.toml",
                     "[[flash]]\npassthrough = { device = \"mem\", address = 0, size = 0x40000 "
                     "}\nwrite_enable = \"on\"\n");
    HostOptions o;
    o.machine_file = (dir / "machine.toml").string();
    o.disk_dir = dir.path().string();
    o.trace_file = (dir / "trace.jsonl").string();
    o.use_terminal = false;
    bool ran = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_host(o, [&](Program&) { ran = true; }), STATUS_HOST_ERROR);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("--real-hardware allows it"), std::string::npos) << said;
    EXPECT_FALSE(ran);
    EXPECT_FALSE(std::filesystem::exists(dir / "trace.jsonl"));
    EXPECT_EQ(read_file_bytes(dir / "mem"), window);

    std::string error;
    const auto given = parse_host_options({"--real-hardware", "--machine", o.machine_file}, error);
    ASSERT_TRUE(given) << error;
    EXPECT_TRUE(given->real_hardware);
}

}  // namespace
}  // namespace kerfly::app
