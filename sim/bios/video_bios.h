// The VGA's own BIOS: the option ROM at 0xC0000 and the video service (interrupt 10h)
// it installs. It programs the chip through its ports and draws into video memory, as
// the card's ROM does, and keeps the BIOS data area's video fields.
#pragma once

#include <cstdint>
#include <vector>

#include "ground/hardware.h"
#include "sim/config/machine_config.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

struct VideoMode;

class VideoBios {
  public:
    VideoBios(Firmware& firmware, VideoAdapter adapter);

    // Maps the option ROM, takes interrupt 10h over and sets the power-on mode.
    void install();
    void video_service(Registers& r);

    // The mode the BIOS last set.
    std::uint8_t mode();

  private:
    bool present() const { return adapter_ != VideoAdapter::none; }

    // The chip's registers, through its ports.
    std::uint16_t crtc_port();
    void write_crtc(std::uint8_t index, std::uint8_t value);
    std::uint8_t read_crtc(std::uint8_t index);
    void write_attribute(std::uint8_t index, std::uint8_t value);
    std::uint8_t read_attribute(std::uint8_t index);
    void reset_attribute_flip_flop();
    void write_indexed(std::uint16_t index_port, std::uint8_t index, std::uint8_t value);
    std::uint8_t read_indexed(std::uint16_t index_port, std::uint8_t index);

    // Programs the registers and data area for a mode; returns the bytes cleared.
    std::uint32_t set_mode(const VideoMode& mode, bool clear);
    void load_default_palette(bool monochrome);
    void set_cursor_shape(std::uint16_t shape);
    void set_cursor_position(std::uint8_t page, std::uint8_t row, std::uint8_t column);
    void sync_cursor();
    void set_blink(bool on);

    // Video memory addresses of the CPU window the current mode uses.
    std::uint32_t window_base();
    std::uint32_t window_size();
    std::uint32_t cell_address(std::uint8_t page, std::uint32_t row, std::uint32_t column);
    std::uint16_t cell(std::uint8_t page, std::uint32_t row, std::uint32_t column);
    void put_cell(std::uint8_t page, std::uint32_t row, std::uint32_t column, std::uint16_t value);
    void scroll(std::uint8_t page, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right, std::uint8_t lines, std::uint8_t attribute, bool up);
    // Teletype output; attribute < 0 keeps the cell's attribute.
    void teletype(std::uint8_t page, std::uint8_t character, int attribute);
    void beep();
    void attribute_palette_service(Registers& r);

    std::uint8_t columns();
    std::uint8_t last_row();
    std::uint16_t page_bytes();
    std::uint8_t active_page();
    bool text_mode();

    Firmware& firmware_;
    VideoAdapter adapter_;
    std::vector<std::uint8_t> rom_;
    std::uint16_t display_combination_ = 0;
};

}  // namespace kerfly::sim
