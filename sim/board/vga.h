// VGA-class display: 128 KB of video memory at 0xA0000 with the text buffers at
// 0xB8000 (colour) and 0xB0000 (monochrome), CRT controller, attribute controller's
// blink bit, input status, and the BIOS video service (interrupt 0x10).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/hardware.h"
#include "sim/config/machine_config.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

struct VideoMode;

class Vga {
  public:
    Vga(Firmware& firmware, VideoAdapter adapter);

    // Maps video memory and option ROM, installs interrupt 0x10.
    void install();
    // 0x3B0-0x3DF; what it answers there depends on the adapter.
    void install_ports(IoPorts& ports);

    std::uint8_t read_port(std::uint16_t port);
    void write_port(std::uint16_t port, std::uint8_t value);
    void video_service(Registers& r);

    // The 80 x 25 cells of the current text page: character low, attribute high.
    std::array<std::uint16_t, 2000> text_cells() const;
    // The same as 25 lines of UTF-8 text, code page 437 shown as Unicode.
    std::vector<std::string> screen_lines() const;

    std::uint8_t mode() const { return mode_; }
    bool blink_enabled() const;
    std::uint8_t crtc_register(std::uint8_t index) const;
    std::uint8_t attribute_register(std::uint8_t index) const;
    // DAC entry as 6-bit red, green, blue.
    std::array<std::uint8_t, 3> dac_entry(std::uint8_t index) const;
    bool cursor_visible() const;
    // Cursor location register as a cell index from the start of video memory's window.
    std::uint16_t cursor_location() const;

  private:
    static constexpr std::size_t CRTC_REGISTERS = 25;
    static constexpr std::size_t ATTRIBUTE_REGISTERS = 21;
    static constexpr std::size_t SEQUENCER_REGISTERS = 5;
    static constexpr std::size_t GRAPHICS_REGISTERS = 9;
    static constexpr std::size_t DAC_ENTRIES = 256;

    bool present() const { return adapter_ != VideoAdapter::none; }
    bool decodes(std::uint16_t port) const;
    std::uint8_t input_status_1();

    // Programs the registers and data area for a mode; returns the bytes cleared.
    std::uint32_t set_mode(const VideoMode& mode, bool clear);
    void load_default_palette(bool monochrome);
    void set_cursor_shape(std::uint16_t shape);
    void set_cursor_position(std::uint8_t page, std::uint8_t row, std::uint8_t column);
    void sync_cursor();
    void set_blink(bool on);

    // Video memory offsets of the CPU window (graphics controller memory map).
    std::uint32_t window_offset() const;
    std::uint32_t window_size() const;
    std::uint32_t cell_offset(std::uint8_t page, std::uint32_t row, std::uint32_t column) const;
    std::uint16_t cell(std::uint8_t page, std::uint32_t row, std::uint32_t column) const;
    void put_cell(std::uint8_t page, std::uint32_t row, std::uint32_t column, std::uint16_t value);
    void scroll(std::uint8_t page, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right, std::uint8_t lines, std::uint8_t attribute, bool up);
    // Teletype output; attribute < 0 keeps the cell's attribute.
    void teletype(std::uint8_t page, std::uint8_t character, int attribute);
    void beep();
    void attribute_palette_service(Registers& r);

    std::uint8_t columns() const;
    std::uint8_t last_row() const;
    std::uint16_t page_bytes() const;
    std::uint8_t active_page() const;
    bool text_mode() const;

    Firmware& firmware_;
    VideoAdapter adapter_;

    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> rom_;

    std::array<std::uint8_t, CRTC_REGISTERS> crtc_{};
    std::uint8_t crtc_index_ = 0;
    std::array<std::uint8_t, ATTRIBUTE_REGISTERS> attribute_{};
    std::uint8_t attribute_index_ = 0;  // with the palette address source in bit 5
    bool attribute_data_next_ = false;  // the address/data flip-flop
    std::array<std::uint8_t, SEQUENCER_REGISTERS> sequencer_{};
    std::uint8_t sequencer_index_ = 0;
    std::array<std::uint8_t, GRAPHICS_REGISTERS> graphics_{};
    std::uint8_t graphics_index_ = 0;
    std::uint8_t misc_output_ = 0;
    std::uint8_t feature_control_ = 0;

    std::array<std::uint8_t, DAC_ENTRIES * 3> dac_{};
    std::uint8_t dac_write_index_ = 0;
    std::uint8_t dac_read_index_ = 0;
    std::uint8_t dac_component_ = 0;
    bool dac_reading_ = false;
    std::uint8_t pel_mask_ = 0xFF;

    std::uint8_t mode_ = 0;
    std::uint16_t display_combination_ = 0;
};

}  // namespace kerfly::sim
