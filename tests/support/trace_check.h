// Every trace the tests write is checked against docs/trace.schema.json by
// tools/check-trace (python3-jsonschema), closed: an event or field the schema does not
// name fails too, so whatever the trace writer adds is described first.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/event_fan_out.h"
#include "app/host.h"
#include "app/trace.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly::testing {

struct TraceCheck {
    int status = -1;  // as pclose gives it
    std::string said;
};

// closed: also refuse events and fields the schema does not name.
inline std::string check_trace_command(const std::string& trace, bool closed = true) {
    const std::filesystem::path checker =
        std::filesystem::path(KERFLY_SOURCE_DIR) / "tools" / "check-trace";
    return "/usr/bin/python3 '" + checker.string() + "' " + (closed ? "--closed " : "") + "'" +
           trace + "' 2>&1";
}

inline TraceCheck check_trace(const std::filesystem::path& trace, bool closed = true) {
    TraceCheck check;
    FILE* const out = popen(check_trace_command(trace.string(), closed).c_str(), "r");
    if (out == nullptr) return {-1, "cannot start tools/check-trace"};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
        check.said.append(buffer, n);
    }
    check.status = pclose(out);
    return check;
}

inline void expect_valid_trace(const std::filesystem::path& trace) {
    const TraceCheck check = check_trace(trace);
    EXPECT_EQ(check.status, 0) << check.said;
}

// Runs body as the executable would with --trace: a trace writer beside whatever
// observes the machine, and the end line with the exit status. The checker reads the
// trace through a pipe while it is written: a failing run can write millions of lines,
// which are never kept.
inline sim::RunEnd traced_run(TestMachine& t, const std::function<void(Program&)>& body) {
    const TemporaryFolder folder;
    const auto said = folder / "said.txt";
    // A checker that stops reading fails the check, not the test binary.
    const auto earlier_pipe = std::signal(SIGPIPE, SIG_IGN);
    FILE* const checker =
        popen((check_trace_command("-") + " >'" + said.string() + "'").c_str(), "w");
    if (checker == nullptr) {
        ADD_FAILURE() << "cannot start tools/check-trace";
        return t.run(body);
    }
    sim::MachineEvents* const observer = t.machine.observer();
    sim::RunEnd end;
    {
        app::TraceWriter trace("/dev/fd/" + std::to_string(fileno(checker)), t.machine);
        app::EventFanOut events;
        events.add(&trace);
        events.add(observer);
        t.machine.set_events(&events);
        end = t.run(body);
        trace.end(end, app::exit_status(end, t.program));
        t.machine.set_events(observer);
        EXPECT_TRUE(trace.ok());
    }
    EXPECT_EQ(pclose(checker), 0) << read_file_bytes(said);
    std::signal(SIGPIPE, earlier_pipe);
    return end;
}

}  // namespace kerfly::testing
