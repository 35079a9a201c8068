// --screenshots DIR: the screen at every key press, as the person saw it when pressing
// the key, and the screen the run ended on, one PNG each: 01-key-Enter.png,
// 02-key-Y.png, ... in the order pressed, then last.png.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/vga_font.h"
#include "sim/machine/events.h"

namespace kerfly::sim {
class Vga;
}

namespace kerfly::app {

// Makes `folder` (and its parents) when missing; false with a message when it is not a
// folder this process can write to, so the run never starts with nowhere to put them.
bool prepare_screenshot_folder(const std::filesystem::path& folder, std::string& error);

class ScreenshotSeries final : public sim::MachineEvents {
  public:
    // `vga` and `font` outlive this.
    ScreenshotSeries(const sim::Vga& vga, const VgaFont& font, std::filesystem::path folder);

    void key(std::uint64_t t, const sim::KeyStroke& key) override;
    // Writes last.png. False with the first picture that could not be written; the ones
    // after a failure are not tried.
    bool finish(std::string& error);

  private:
    bool shoot(const std::string& name);

    const sim::Vga& vga_;
    const VgaFont& font_;
    std::filesystem::path folder_;
    std::size_t keys_ = 0;
    std::string error_;
};

}  // namespace kerfly::app
