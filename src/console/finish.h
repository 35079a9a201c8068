// The way a run ends when nothing failed, also taken by a phase that stops the run
// early on purpose.
#pragma once

namespace kerfly {

struct Program;

// Completion box and tone, the key wait, then the restart or (with /EXIT or /RO) the
// way back to DOS with code 0. Never returns.
[[noreturn]] void finish_run(Program& p);

}  // namespace kerfly
