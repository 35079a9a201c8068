// The VGA's register map (IBM VGA Technical Reference): the chip decodes these ports and
// registers, its BIOS programs them.
#pragma once

#include <cstdint>

namespace kerfly::sim::vga {

constexpr std::uint16_t CRTC_INDEX_MONO = 0x3B4;
constexpr std::uint16_t CRTC_DATA_MONO = 0x3B5;
constexpr std::uint16_t INPUT_STATUS_1_MONO = 0x3BA;
constexpr std::uint16_t ATTRIBUTE_ADDRESS = 0x3C0;
constexpr std::uint16_t ATTRIBUTE_DATA_READ = 0x3C1;
constexpr std::uint16_t MISC_OUTPUT_WRITE = 0x3C2;  // reads input status 0
constexpr std::uint16_t VGA_ENABLE = 0x3C3;
constexpr std::uint16_t SEQUENCER_INDEX = 0x3C4;
constexpr std::uint16_t SEQUENCER_DATA = 0x3C5;
constexpr std::uint16_t PEL_MASK = 0x3C6;
constexpr std::uint16_t DAC_READ_INDEX = 0x3C7;  // reads the DAC state
constexpr std::uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr std::uint16_t DAC_DATA = 0x3C9;
constexpr std::uint16_t FEATURE_CONTROL_READ = 0x3CA;
constexpr std::uint16_t MISC_OUTPUT_READ = 0x3CC;
constexpr std::uint16_t GRAPHICS_INDEX = 0x3CE;
constexpr std::uint16_t GRAPHICS_DATA = 0x3CF;
constexpr std::uint16_t CRTC_INDEX_COLOUR = 0x3D4;
constexpr std::uint16_t CRTC_DATA_COLOUR = 0x3D5;
constexpr std::uint16_t INPUT_STATUS_1_COLOUR = 0x3DA;

constexpr std::uint8_t MISC_COLOUR_IO = 0x01;
constexpr std::uint8_t CRTC_HORIZONTAL_TOTAL = 0x00;
constexpr std::uint8_t CRTC_HORIZONTAL_DISPLAY_END = 0x01;
constexpr std::uint8_t CRTC_VERTICAL_TOTAL = 0x06;
constexpr std::uint8_t CRTC_OVERFLOW = 0x07;
constexpr std::uint8_t CRTC_OVERFLOW_LINE_COMPARE_8 = 0x10;
constexpr std::uint8_t CRTC_MAX_SCAN_LINE = 0x09;
constexpr std::uint8_t CRTC_CURSOR_START = 0x0A;
constexpr std::uint8_t CRTC_CURSOR_OFF = 0x20;
constexpr std::uint8_t CRTC_CURSOR_END = 0x0B;
constexpr std::uint8_t CRTC_START_HIGH = 0x0C;
constexpr std::uint8_t CRTC_START_LOW = 0x0D;
constexpr std::uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr std::uint8_t CRTC_CURSOR_LOW = 0x0F;
constexpr std::uint8_t CRTC_RETRACE_START = 0x10;
constexpr std::uint8_t CRTC_RETRACE_END = 0x11;
constexpr std::uint8_t CRTC_PROTECT = 0x80;  // in the retrace end register
constexpr std::uint8_t CRTC_VERTICAL_DISPLAY_END = 0x12;
constexpr std::uint8_t CRTC_OFFSET = 0x13;
// Beyond the 25 registers, the IBM VGA reads back the attribute flip-flop and index.
constexpr std::uint8_t CRTC_ATTRIBUTE_FLIP_FLOP = 0x24;
constexpr std::uint8_t CRTC_ATTRIBUTE_INDEX = 0x26;

constexpr std::uint8_t ATTRIBUTE_MODE_CONTROL = 0x10;
constexpr std::uint8_t ATTRIBUTE_OVERSCAN = 0x11;
constexpr std::uint8_t ATTRIBUTE_PLANE_ENABLE = 0x12;
constexpr std::uint8_t ATTRIBUTE_PANNING = 0x13;
constexpr std::uint8_t ATTRIBUTE_BLINK = 0x08;
// Palette address source: set, the display runs; clear, the palette may be loaded.
constexpr std::uint8_t ATTRIBUTE_PAS = 0x20;
constexpr std::uint8_t ATTRIBUTE_INDEX_MASK = 0x1F;
constexpr std::uint8_t PALETTE_REGISTERS = 16;

constexpr std::uint8_t SEQUENCER_CLOCKING_MODE = 0x01;
constexpr std::uint8_t CLOCKING_8_DOT = 0x01;
constexpr std::uint8_t CLOCKING_HALF_DOT_CLOCK = 0x08;
constexpr std::uint8_t CLOCKING_SCREEN_OFF = 0x20;
constexpr std::uint8_t GRAPHICS_MISC = 0x06;

constexpr std::uint8_t INPUT_STATUS_DISPLAY_INACTIVE = 0x01;
constexpr std::uint8_t INPUT_STATUS_VERTICAL_RETRACE = 0x08;
constexpr std::uint64_t DOT_CLOCK_25_HZ = 25'175'000;
constexpr std::uint64_t DOT_CLOCK_28_HZ = 28'322'000;

constexpr std::uint8_t CRTC_REGISTERS = 25;
constexpr std::uint8_t ATTRIBUTE_REGISTERS = 21;
constexpr std::uint8_t SEQUENCER_REGISTERS = 5;
constexpr std::uint8_t GRAPHICS_REGISTERS = 9;

// Video memory as the bus sees it, and the CPU window the graphics controller's memory
// map field selects in it.
constexpr std::uint32_t MEMORY_BASE = 0xA0000;
constexpr std::uint32_t MEMORY_BYTES = 0x20000;

struct Window {
    std::uint32_t offset;  // into video memory
    std::uint32_t size;
};

constexpr Window memory_window(std::uint8_t graphics_misc) {
    switch ((graphics_misc >> 2) & 0x03) {
        case 0:
            return {0x00000, 0x20000};  // 0xA0000, 128 KB
        case 1:
            return {0x00000, 0x10000};  // 0xA0000, 64 KB
        case 2:
            return {0x10000, 0x8000};  // 0xB0000
        default:
            return {0x18000, 0x8000};  // 0xB8000
    }
}

}  // namespace kerfly::sim::vga
