// VGA-class display: 128 KB of video memory at 0xA0000 with the text buffers at
// 0xB8000 (colour) and 0xB0000 (monochrome), the CRT controller, sequencer, graphics
// and attribute controllers, the DAC, and input status with the beam position from
// virtual time. Its BIOS (interrupt 10h) is sim/bios/video_bios.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/hardware.h"
#include "sim/board/vga_registers.h"
#include "sim/config/machine_config.h"
#include "sim/machine/bus.h"
#include "sim/machine/clock.h"
#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class Vga {
  public:
    Vga(const VirtualClock& clock, VideoAdapter adapter);

    // Maps video memory (nothing without an adapter).
    void install(Bus& bus);
    // 0x3B0-0x3DF; what it answers there depends on the adapter.
    void install_ports(IoPorts& ports);

    std::uint8_t read_port(std::uint16_t port);
    void write_port(std::uint16_t port, std::uint8_t value);

    // The 80 x 25 cells of the current text page: character low, attribute high.
    std::array<std::uint16_t, 2000> text_cells() const;
    // The same as 25 lines of UTF-8 text, code page 437 shown as Unicode.
    std::vector<std::string> screen_lines() const;

    bool blink_enabled() const;
    std::uint8_t crtc_register(std::uint8_t index) const;
    std::uint8_t attribute_register(std::uint8_t index) const;
    // DAC entry as 6-bit red, green, blue.
    std::array<std::uint8_t, 3> dac_entry(std::uint8_t index) const;
    bool cursor_visible() const;
    // Cursor location register as a cell index from the start of video memory's window.
    std::uint16_t cursor_location() const;

  private:
    static constexpr std::size_t DAC_ENTRIES = 256;

    bool present() const { return adapter_ != VideoAdapter::none; }
    bool decodes(std::uint16_t port) const;
    std::uint8_t input_status_1();

    const VirtualClock& clock_;
    VideoAdapter adapter_;

    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> rom_;

    std::array<std::uint8_t, vga::CRTC_REGISTERS> crtc_{};
    std::uint8_t crtc_index_ = 0;
    std::array<std::uint8_t, vga::ATTRIBUTE_REGISTERS> attribute_{};
    std::uint8_t attribute_index_ = 0;  // with the palette address source in bit 5
    bool attribute_data_next_ = false;  // the address/data flip-flop
    std::array<std::uint8_t, vga::SEQUENCER_REGISTERS> sequencer_{};
    std::uint8_t sequencer_index_ = 0;
    std::array<std::uint8_t, vga::GRAPHICS_REGISTERS> graphics_{};
    std::uint8_t graphics_index_ = 0;
    std::uint8_t misc_output_ = 0;
    std::uint8_t feature_control_ = 0;

    std::array<std::uint8_t, DAC_ENTRIES * 3> dac_{};
    std::uint8_t dac_write_index_ = 0;
    std::uint8_t dac_read_index_ = 0;
    std::uint8_t dac_component_ = 0;
    bool dac_reading_ = false;
    std::uint8_t pel_mask_ = 0xFF;
};

}  // namespace kerfly::sim
