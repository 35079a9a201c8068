// The live display: while the program's status screen is up and standard output is an
// interactive terminal, the simulated text screen is drawn on the terminal's alternate
// screen in its VGA colours, code page 437 as Unicode.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ground/run_control.h"
#include "sim/machine/events.h"
#include "sim/machine/machine.h"

namespace kerfly::app {

// Escape sequences and UTF-8 that draw `cells` (columns to a row) from the terminal's
// top left in 24-bit colour, each row placed by cursor address. Rows equal to the same
// rows of `shown` (when given, the same size) are left out.
std::string render_terminal(std::span<const std::uint16_t> cells, std::size_t columns,
                            bool blink_enabled, std::span<const std::uint16_t> shown = {});

class LiveScreen final : public sim::MachineEvents {
  public:
    // Draws while `state` has RS_SCREEN; `state` outlives this.
    LiveScreen(sim::Machine& machine, const RunState& state);
    ~LiveScreen() override;
    LiveScreen(const LiveScreen&) = delete;
    LiveScreen& operator=(const LiveScreen&) = delete;

    void key(std::uint64_t t, const sim::KeyStroke& key) override;
    void heartbeat(std::uint64_t t) override;

    // Brings the terminal up to date before it is asked for a key.
    void show();
    // The program's standard output: held back while the status screen is up, so it
    // reads in order on the normal screen afterwards instead of tearing the drawing.
    void write_output(std::string_view text);
    // Draws the last screen, returns to the normal screen and prints what was held.
    void finish();

  private:
    // Minimum host time between two drawings from the heartbeat: about 30 frames a
    // second is smooth enough for a progress bar and costs the run nothing.
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{30};

    void draw();

    sim::Machine& machine_;
    const RunState& state_;
    bool finished_ = false;
    bool drawn_ = false;
    std::array<std::uint16_t, 2000> shown_{};
    bool shown_blink_ = true;
    std::pair<std::size_t, std::size_t> terminal_size_{};  // rows, columns
    std::chrono::steady_clock::time_point last_draw_{};
    std::string held_output_;
};

}  // namespace kerfly::app
