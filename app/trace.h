// The --trace file: one JSON object per line, each with the virtual time "t" in
// nanoseconds and the event name "ev"; docs/trace.schema.json describes them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "sim/machine/events.h"
#include "sim/machine/machine.h"
#include "sim/machine/runner.h"

namespace kerfly::app {

// The schema version the first line names. Added events and fields keep it; it changes
// when a field goes or changes its meaning.
constexpr int TRACE_VERSION = 1;

// JSON text is UTF-8: a byte that is not part of a UTF-8 character (a DOS file name in
// code page 437, a module's name bytes) becomes U+FFFD, so the line stays readable.
std::string json_string(std::string_view text);

class TraceWriter final : public sim::MachineEvents {
  public:
    // Writes the first line, which names the version.
    TraceWriter(const std::string& path, sim::Machine& machine);
    // False once a line could not be written.
    bool ok() const { return static_cast<bool>(out_); }

    void port80(std::uint64_t t, std::uint8_t code) override;
    void tone(const sim::Tone& tone) override;
    void cmos_write(std::uint64_t t, std::uint8_t index, std::uint8_t value) override;
    void key(std::uint64_t t, const sim::KeyStroke& key) override;
    void dos_call(std::uint64_t t, const std::string& what) override;
    // Bytes programmed one after another at rising offsets make one line.
    void flash_command(std::uint64_t t, const sim::FlashCommand& command) override;
    void board_call(std::uint64_t t, const sim::BoardCall& call) override;
    // What a run that stopped half way through the plan left in a part.
    void postmortem(std::uint64_t t, std::string_view fields) { line(t, "postmortem", fields); }
    // The last line; status: what the executable exits with. Flushed.
    void end(const sim::RunEnd& end, int status);

  private:
    void line(std::uint64_t t, std::string_view event, std::string_view fields);
    void write_line(std::uint64_t t, std::string_view event, std::string_view fields);
    void flush_program_run();

    struct ProgramRun {
        std::uint64_t t = 0;
        std::string part;
        std::uint32_t offset = 0;
        std::uint32_t bytes = 0;  // 0: no run open
    };

    std::ofstream out_;
    sim::Machine& machine_;
    ProgramRun run_;
};

}  // namespace kerfly::app
