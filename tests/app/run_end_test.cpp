// However a run ends, its trace ends with its one end line, written out: the machine's
// own endings, a failure of the simulator, and signals to the executable run as a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/host.h"
#include "app/run_signals.h"
#include "platform/platform_test_support.h"
#include "support/temporary_folder.h"
#include "support/trace_check.h"
#include "tools/module_builder/module_builder.h"

namespace kerfly::app {
namespace {

using kerfly::testing::read_file_bytes;
using kerfly::testing::TemporaryFolder;
using kerfly::testing::write_file_bytes;

// Trailing newlines are skipped before the line is cut out, so "a\nb\n" gives "b"; text that is
// empty or holds nothing but newlines gives "".
std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    const std::size_t first = start == std::string::npos ? 0 : start + 1;
    return text.substr(first, end + 1 - first);
}

// The loop has no exit of its own: the body ends only when something breaks off the port read.
void spin(Program& p) {
    for (;;) (void)p.hw.in8(0x61);
}

// `status` is what run_host must return. It also marks the signal case for the test: 130 is 128
// plus SIGINT's number, 2.
struct EndingCase {
    const char* name;
    std::function<void(Program&)> body;
    const char* end;  // the last line, after its time
    int status;
};

TEST(RunEnd, every_ending_closes_the_trace_with_one_end_line) {
    const EndingCase cases[] = {
        {"returned", [](Program&) {},
         R"("ev":"end","how":"returned","code":125,"message":"program returned without ending the machine"})",
         STATUS_MACHINE_FAULT},
        {"time limit", spin,
         R"("ev":"end","how":"time-limit","code":124,"message":"virtual time limit of 1 s reached"})",
         STATUS_TIME_LIMIT},
        {"simulator failure", [](Program&) { throw std::runtime_error("lost"); },
         R"("ev":"end","how":"fault","code":125,"message":"simulator failure: lost"})",
         STATUS_MACHINE_FAULT},
        {"Ctrl-C",
         [](Program& p) {
             // std::raise returns only after the handler has run, so the signal has been delivered
             // before the loop begins; the loop keeps the body from returning by itself.
             std::raise(SIGINT);
             spin(p);
         },
         R"("ev":"end","how":"signal","code":130,"signal":"SIGINT","message":"stopped by SIGINT"})",
         130},
    };
    // Not ignored, whatever started the tests, so that the run takes it.
    const auto earlier = std::signal(SIGINT, [](int) {});
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder dir;
        // The limit is virtual time and applies to every case, but only the plain spin case is
        // meant to reach it.
        write_file_bytes(dir / "machine.toml", "[dos]\nfiles = {}\n[limits]\ntime_s = 1\n");
        HostOptions o;
        o.machine_file = (dir / "machine.toml").string();
        o.disk_dir = dir.path().string();
        o.trace_file = (dir / "trace.jsonl").string();
        o.use_terminal = false;
        EXPECT_EQ(run_host(o, c.body), c.status);
        kerfly::testing::expect_valid_trace(o.trace_file);
        const std::string last = last_line(read_file_bytes(o.trace_file));
        // The time in front is not predictable, so the comparison starts after the first comma.
        // Without a comma, npos + 1 wraps to 0 and the whole line is compared, which fails and
        // shows it.
        EXPECT_EQ(last.substr(last.find(',') + 1), c.end);
        EXPECT_EQ(run_stopped_by_signal(), c.status == 130 ? SIGINT : 0);
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so a failed case still gets
    // here and later tests find the disposition they started with.
    std::signal(SIGINT, earlier);
}

TEST(RunEnd, a_trace_that_cannot_be_written_is_a_host_error) {
    HostOptions o;
    // On Linux this device opens normally and fails each write for lack of space, so the error
    // comes from writing the trace and not from opening it.
    o.trace_file = "/dev/full";
    o.use_terminal = false;
    ::testing::internal::CaptureStderr();
    // An empty body alone would give STATUS_MACHINE_FAULT, as in the "returned" case above; the
    // failed trace must take precedence.
    EXPECT_EQ(run_host(o, [](Program&) {}), STATUS_HOST_ERROR);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kerfly: cannot write /dev/full\n");
}

// The executable as a child on a board whose system check reads a port in a loop for
// minutes, started as a shell starts a command in the foreground (nohup: hang-ups
// ignored).
class Child {
  public:
    Child(const TemporaryFolder& dir, bool hang_up_ignored) : trace_(dir / "trace.jsonl") {
        // The limits are set far out of reach, 31536000 s being 365 days, so that a signal is what
        // ends the run.
        write_file_bytes(dir / "machine.toml",
                         "[dos]\nfiles = {}\n[limits]\ntime_s = 31536000\n"
                         "board_instructions = 10000000000\n");
        tools::ModuleBuilder module;
        // The jump's 0xFC is -4, counted from the end of the four bytes, which leads back to
        // offset 0.
        module.procedure(Procedure::check_system, {0xE4, 0x61, 0xEB, 0xFC});  // in al,61h; jmp $-2
        kerfly::testing::write_module(dir, module);
        write_file_bytes(dir / "NEW.ROM", std::string(0x40000, '\xFF'));

        const std::vector<std::string> args = {KERFLY_EXECUTABLE,
                                               "--machine",
                                               (dir / "machine.toml").string(),
                                               "--disk",
                                               dir.path().string(),
                                               "--trace",
                                               trace_.string(),
                                               "NEW.ROM"};
        // The pointers refer to the strings in `args`, which must stay unchanged until execv.
        // Everything that allocates is done before the fork, so the child makes only plain system
        // calls.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string said = (dir / "stderr.txt").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Ignored signals stay ignored across execv, so dispositions inherited from whatever
            // started the tests are set afresh; an ignored SIGHUP is passed on the same way on
            // purpose.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, hang_up_ignored ? SIG_IGN : SIG_DFL);
            const int nothing = open("/dev/null", O_RDWR);
            const int errors = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
    }
    ~Child() {
        // A reaped process number may be reused, hence `ended_`; and after a failed fork, kill(-1)
        // would reach every process the user may signal.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The trace's first line is out: the run is under way and takes its signals.
    bool started() const {
        // Waits about 30 s at most, 3000 times 10 ms.
        for (int i = 0; i < 3000; ++i) {
            if (read_file_bytes(trace_).find('\n') != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Call this only before ended_by() has reaped the child.
    void send(int signal_number) const { kill(pid_, signal_number); }
    // The signal that ended the child; 0 when it exited, -1 when it did not end in time.
    int ended_by() {
        for (int i = 0; i < 6000; ++i) {
            int status = 0;
            // With WNOHANG the call gives 0 while the child still runs, so the loop can give up
            // after about 60 s.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    const std::filesystem::path& trace() const { return trace_; }

  private:
    std::filesystem::path trace_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

struct SignalCase {
    const char* name;
    bool hang_up_ignored;
    std::vector<int> sent;
    int stops;  // the signal the run stops by, and the process dies of
};

TEST(RunEnd, a_signal_stops_the_run_writes_its_end_and_then_ends_the_process) {
    const SignalCase cases[] = {
        {"Ctrl-C", false, {SIGINT}, SIGINT},
        {"hang-up", false, {SIGHUP}, SIGHUP},
        {"terminate", false, {SIGTERM}, SIGTERM},
        {"hang-up under nohup, then Ctrl-C", true, {SIGHUP, SIGINT}, SIGINT},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder dir;
        // Declared after `dir` and so destroyed first: a child left over from a failed ASSERT is
        // killed before its folder goes.
        Child child(dir, c.hang_up_ignored);
        ASSERT_TRUE(child.started()) << read_file_bytes(dir / "stderr.txt");
        for (const int s : c.sent) child.send(s);
        // A process that merely exits with code 130 gives 0 here, so this demands a real death by
        // the signal.
        ASSERT_EQ(child.ended_by(), c.stops) << read_file_bytes(dir / "stderr.txt");
        kerfly::testing::expect_valid_trace(child.trace());
        const std::string name = signal_name(c.stops);
        // The code is 128 plus the signal's number, so SIGTERM, 15, gives 143.
        EXPECT_NE(last_line(read_file_bytes(child.trace()))
                      .find(R"("ev":"end","how":"signal","code":)" + std::to_string(128 + c.stops) +
                            R"(,"signal":")" + name + R"(","message":"stopped by )" + name + "\""),
                  std::string::npos)
            << read_file_bytes(child.trace());
        EXPECT_NE(read_file_bytes(dir / "stderr.txt").find("ended by signal (stopped by " + name),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace kerfly::app
