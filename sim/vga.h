// VGA-class display: 128 KB of video memory at 0xA0000 with the text buffers at
// 0xB8000 (colour) and 0xB0000 (monochrome), CRT controller, attribute controller's
// blink bit, input status, and the BIOS video service (interrupt 0x10).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/hardware.h"
#include "sim/machine_config.h"

namespace kerfly::sim {

class Machine;

class Vga {
public:
    Vga(Machine& machine, VideoAdapter adapter);

    // Maps video memory and option ROM, installs interrupt 0x10.
    void install();

    std::uint8_t read_port(std::uint16_t port);
    void write_port(std::uint16_t port, std::uint8_t value);
    void video_service(Registers& r);

    // The 80 x 25 cells of the current text page: character low, attribute high.
    std::array<std::uint16_t, 2000> text_cells() const;
    // The same as 25 lines of UTF-8 text, code page 437 shown as Unicode.
    std::vector<std::string> screen_lines() const;

    std::uint8_t mode() const;
    bool blink_enabled() const;
    std::uint8_t crtc_register(std::uint8_t index) const;
};

// Unicode text of one code page 437 byte.
const char* cp437_to_utf8(std::uint8_t byte);

}  // namespace kerfly::sim
