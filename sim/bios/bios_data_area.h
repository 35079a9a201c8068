// BIOS data area, segment 0x40, as the IBM PC/AT BIOS and the EGA/VGA BIOS lay it out.
// Fields are linear addresses; the keyboard ring's pointers hold offsets within the
// segment, as programs that walk the ring expect.
#pragma once

#include <cstdint>

namespace kerfly::sim {

constexpr std::uint32_t BDA = 0x400;

// Motherboard BIOS.
constexpr std::uint32_t BDA_EQUIPMENT = 0x410;        // word; bits 4-5 initial video mode
constexpr std::uint32_t BDA_MEMORY_KB = 0x413;        // word, conventional memory
constexpr std::uint32_t BDA_SHIFT_FLAGS = 0x417;      // INT 16h AH=02h
constexpr std::uint32_t BDA_SHIFT_FLAGS_2 = 0x418;    // high byte of INT 16h AH=12h
constexpr std::uint32_t BDA_KEY_HEAD = 0x41A;         // word, next key to take
constexpr std::uint32_t BDA_KEY_TAIL = 0x41C;         // word, next free slot
constexpr std::uint16_t BDA_KEY_RING_START = 0x001E;  // the ring POST sets up, 16 words
constexpr std::uint16_t BDA_KEY_RING_END = 0x003E;
constexpr std::uint32_t BDA_DISKETTE_STATUS = 0x441;  // of the last INT 13h diskette call
constexpr std::uint32_t BDA_TICKS = 0x46C;            // dword, timer ticks since midnight
constexpr std::uint32_t BDA_MIDNIGHT = 0x470;         // set when the tick count wraps
constexpr std::uint32_t BDA_HARD_DISK_COUNT = 0x475;
constexpr std::uint32_t BDA_KEY_BUFFER_START = 0x480;  // word, ring bounds a program may move
constexpr std::uint32_t BDA_KEY_BUFFER_END = 0x482;
constexpr std::uint32_t BDA_KEYBOARD_MODE = 0x496;  // bit 4: enhanced 101/102-key keyboard

// Video BIOS.
constexpr std::uint32_t BDA_VIDEO_MODE = 0x449;
constexpr std::uint32_t BDA_COLUMNS = 0x44A;           // word
constexpr std::uint32_t BDA_PAGE_BYTES = 0x44C;        // word, size of one display page
constexpr std::uint32_t BDA_PAGE_START = 0x44E;        // word, active page's offset in memory
constexpr std::uint32_t BDA_CURSOR_POSITIONS = 0x450;  // 8 words, row high, column low
constexpr std::uint32_t BDA_CURSOR_SHAPE = 0x460;      // word, start line high, end line low
constexpr std::uint32_t BDA_ACTIVE_PAGE = 0x462;
constexpr std::uint32_t BDA_CRTC_PORT = 0x463;      // word, 0x3D4 colour or 0x3B4 monochrome
constexpr std::uint32_t BDA_MODE_SELECT = 0x465;    // what the CGA/MDA mode register would hold
constexpr std::uint32_t BDA_PALETTE = 0x466;        // what the CGA colour register would hold
constexpr std::uint32_t BDA_LAST_ROW = 0x484;       // rows on screen minus one
constexpr std::uint32_t BDA_CHAR_HEIGHT = 0x485;    // word, scan lines per character
constexpr std::uint32_t BDA_VIDEO_CONTROL = 0x487;  // no clear, memory size, mono, emulation
constexpr std::uint32_t BDA_SWITCHES = 0x488;       // EGA feature bits and switches
constexpr std::uint32_t BDA_VGA_FLAGS = 0x489;      // VGA mode-set options, scan lines

}  // namespace kerfly::sim
