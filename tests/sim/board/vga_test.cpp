// The VGA: detection answers, text buffers and modes, CRT and attribute controllers,
// the beam as input status shows it, and code page 437 on the screen.
#include "sim/board/vga.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/bios/video_bios.h"
#include "sim/board/cp437.h"
#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

MachineConfig with_video(VideoAdapter adapter) {
    MachineConfig config;
    config.video = adapter;
    return config;
}

// Calls the video BIOS through interrupt 10h and returns the registers as the call left them.
// Registers the service does not touch keep the values passed in, which lets a test tell an answer
// from silence.
Registers video(Machine& m, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                std::uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.interrupt(0x10, r);
    return r;
}

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    // Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx. The three bytes of
    // "√" therefore count once.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(VgaDetection, answers_of_colour_monochrome_and_no_adapter) {
    const struct {
        VideoAdapter adapter;
        // BH goes in as 55h, so finding 55h afterwards means that nobody answered; 00h is colour
        // and 01h monochrome.
        std::uint8_t ega_bh;  // after AX = 1200h, BX = 5510h
        std::uint8_t dcc_al;  // after AX = 1A00h
        std::uint8_t dcc_bl;
        std::uint8_t mode;  // after AX = 0003h, AH = 0Fh
        std::uint8_t rom_first_byte;
    } cases[] = {
        {VideoAdapter::colour, 0x00, 0x1A, 0x08, 0x03, 0x55},
        {VideoAdapter::monochrome, 0x01, 0x1A, 0x07, 0x07, 0x55},
        {VideoAdapter::none, 0x55, 0x00, 0x00, 0x00, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.adapter));
        Machine m{with_video(c.adapter)};
        // The vector must point somewhere even without an adapter, because the calls below are
        // made in all three cases.
        EXPECT_FALSE(is_null(m.interrupts().vector(0x10)));
        const Registers ega = video(m, 0x1200, 0x5510);
        EXPECT_EQ(high_byte(ega.bx), c.ega_bh);
        const Registers dcc = video(m, 0x1A00);
        EXPECT_EQ(low_byte(dcc.ax), c.dcc_al);
        EXPECT_EQ(low_byte(dcc.bx), c.dcc_bl);
        video(m, 0x0003);
        EXPECT_EQ(low_byte(video(m, 0x0F00).ax), c.mode);
        EXPECT_EQ(m.bus().peek8(0xC0000), c.rom_first_byte);
    }
}

TEST(VgaDetection, option_rom_has_signature_size_and_zero_checksum) {
    Machine m{MachineConfig{}};
    EXPECT_EQ(m.bus().peek8(0xC0001), 0xAA);
    const std::uint32_t size = m.bus().peek8(0xC0002) * 512u;
    // A size of zero would skip the loop and leave the sum at 0, passing the checksum test for
    // nothing.
    ASSERT_GT(size, 0u);
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < size; ++i)
        sum = static_cast<std::uint8_t>(sum + m.bus().peek8(0xC0000 + i));
    EXPECT_EQ(sum, 0);
}

TEST(VgaDetection, no_adapter_decodes_neither_memory_nor_ports) {
    Machine m{with_video(VideoAdapter::none)};
    // With nothing decoding the address the write is lost, and reads of memory and ports float to
    // all ones.
    m.write16(0xB8000, 0x1F41);
    EXPECT_EQ(m.read16(0xB8000), 0xFFFF);
    EXPECT_EQ(m.in8(0x3D5), 0xFF);
    for (const std::string& line : m.vga().screen_lines()) EXPECT_EQ(line, std::string(80, ' '));
}

TEST(VgaText, mode_set_clears_the_buffer_unless_bit_7_asks_to_keep_it) {
    Machine m{MachineConfig{}};
    m.write16(0xB8000, 0x4F58);
    // Eight pages of 4096 bytes fill 0x8000 bytes, so the last cell starts at 0x7FFE. Checking
    // both ends shows that the whole buffer is kept or cleared, not just the visible page.
    m.write16(0xB8000 + 0x7FFE, 0x4F58);  // last cell of page 7
    video(m, 0x0083);
    EXPECT_EQ(m.read16(0xB8000), 0x4F58);
    // Function 0Fh reports the keep bit along with the mode, giving 83h here and plain 03h after
    // the next mode set.
    EXPECT_EQ(low_byte(video(m, 0x0F00).ax), 0x83);

    video(m, 0x0003);
    EXPECT_EQ(m.read16(0xB8000), 0x0720);
    EXPECT_EQ(m.read16(0xB8000 + 0x7FFE), 0x0720);
    EXPECT_EQ(m.video_bios().mode(), 3);
    EXPECT_EQ(low_byte(video(m, 0x0F00).ax), 0x03);
    for (const std::string& line : m.vga().screen_lines()) EXPECT_EQ(line, std::string(80, ' '));
}

TEST(VgaText, cells_written_on_the_bus_show_as_unicode_lines) {
    Machine m{MachineConfig{}};
    video(m, 0x0003);  // clear the shell's prompt
    const std::uint16_t cells[] = {0x1FC9, 0x1FCD, 0x1FBB, 0x1F4F, 0x1F4B, 0x1FB0, 0x1FFB};
    for (std::uint32_t i = 0; i < std::size(cells); ++i) m.write16(0xB8000 + i * 2, cells[i]);
    // Cell 24 * 80 + 79 = 1999 is the last one on the screen, at byte offset 3998. The low byte of
    // a cell is the character and the high byte its attribute.
    m.write16(0xB8000 + (24 * 80 + 79) * 2, 0x07DB);

    const auto lines = m.vga().screen_lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "╔═╗OK░√" + std::string(73, ' '));
    EXPECT_EQ(lines[24], std::string(79, ' ') + "█");
    // Line lengths are counted in characters because the box and block glyphs take several bytes
    // each in UTF-8.
    for (const std::string& line : lines) EXPECT_EQ(code_points(line), 80u);
    EXPECT_EQ(m.vga().text_cells()[0], 0x1FC9);
}

TEST(VgaText, monochrome_display_refuses_mode_3_and_shows_0xb0000) {
    Machine m{with_video(VideoAdapter::monochrome)};
    m.write16(0xB0000, 0x0741);
    // Bit 7 asks to keep the buffer, so the 'A' written beforehand survives although the request
    // for mode 3 ends up as mode 7.
    video(m, 0x0083);
    EXPECT_EQ(m.video_bios().mode(), 7);
    m.write16(0xB8000, 0x0742);
    EXPECT_EQ(m.vga().screen_lines()[0][0], 'A');
    // The BIOS data area holds the CRT controller's port base at this address, which programs read
    // to find the right port.
    EXPECT_EQ(m.bus().peek16(0x463), 0x3B4);
    // The CRT controller answers at 0x3B4 only.
    EXPECT_EQ(m.in8(0x3D5), 0xFF);
    m.out8(0x3B4, 0x0E);
    m.out8(0x3B5, 0x01);
    EXPECT_EQ(m.in8(0x3B5), 0x01);
}

TEST(VgaText, teletype_advances_the_cursor_and_scrolls_at_the_bottom) {
    Machine m{MachineConfig{}};
    video(m, 0x0003);  // clear the shell's prompt
    video(m, 0x0E41);
    video(m, 0x0E42);
    EXPECT_EQ(m.read16(0xB8000), 0x0741);
    EXPECT_EQ(m.vga().cursor_location(), 2);

    // DH holds the row and DL the column, so 1800h is row 24, column 0, the bottom line.
    video(m, 0x0200, 0, 0, 0x1800);  // row 24, column 0
    video(m, 0x0E58);
    video(m, 0x0E0D);
    // The line feed on the bottom row scrolls instead of moving the cursor: 'X' goes up to row 23,
    // row 24 becomes blank, and the cursor stays on row 24. Its location counts cells, hence 24 *
    // 80 = 1920.
    video(m, 0x0E0A);
    const auto lines = m.vga().screen_lines();
    EXPECT_EQ(lines[23][0], 'X');
    EXPECT_EQ(lines[24], std::string(80, ' '));
    EXPECT_EQ(lines[0].substr(0, 2), "  ");  // "AB" scrolled off the top
    EXPECT_EQ(video(m, 0x0300).dx, 0x1800);
    EXPECT_EQ(m.vga().cursor_location(), 24 * 80);
}

TEST(VgaText, cursor_shape_scales_cga_lines_and_hides_with_bit_5) {
    Machine m{MachineConfig{}};
    video(m, 0x0100, 0, 0x0607);
    EXPECT_EQ(m.vga().crtc_register(0x0A), 0x0D);
    EXPECT_EQ(m.vga().crtc_register(0x0B), 0x0E);
    EXPECT_TRUE(m.vga().cursor_visible());
    video(m, 0x0100, 0, 0x2000);
    EXPECT_FALSE(m.vga().cursor_visible());
    EXPECT_EQ(video(m, 0x0300).cx, 0x2000);
}

TEST(VgaRegisters, blink_control_clears_the_attribute_mode_bit) {
    Machine m{MachineConfig{}};
    EXPECT_TRUE(m.vga().blink_enabled());
    video(m, 0x1003, 0x0000);
    EXPECT_FALSE(m.vga().blink_enabled());
    // The BIOS keeps a copy of the mode control setting in its data area, and bit 5 there has to
    // follow the blink bit in the adapter.
    EXPECT_EQ(m.bus().peek8(0x465) & 0x20, 0);

    // Through the ports: input status resets the flip-flop to the address.
    m.in8(0x3DA);
    // Index 10h with bit 5 set, which keeps the palette connected to the display. Reading the
    // value at 3C1h does not move the flip-flop, so the next write to 3C0h is still taken as data.
    m.out8(0x3C0, 0x30);
    EXPECT_EQ(m.in8(0x3C1) & 0x08, 0);
    m.out8(0x3C0, 0x0C | 0x08);  // data write; the flip-flop returns to the address
    EXPECT_TRUE(m.vga().blink_enabled());
    m.out8(0x3C0, 0x30);
    EXPECT_EQ(m.in8(0x3C0), 0x30);

    video(m, 0x1003, 0x0001);
    EXPECT_TRUE(m.vga().blink_enabled());
    video(m, 0x1003, 0x0000);
    video(m, 0x0003);
    EXPECT_TRUE(m.vga().blink_enabled());  // a mode set restores blinking
}

TEST(VgaRegisters, crtc_writes_read_back_except_protected_timing_registers) {
    Machine m{MachineConfig{}};
    const struct {
        std::uint8_t index;
        std::uint8_t value;
    } writes[] = {{0x0A, 0x10}, {0x0B, 0x00}, {0x0C, 0x01},
                  {0x0D, 0x40}, {0x0E, 0x03}, {0x0F, 0x20}};
    for (const auto& w : writes) {
        m.out8(0x3D4, w.index);
        m.out8(0x3D5, w.value);
        EXPECT_EQ(m.in8(0x3D5), w.value) << int{w.index};
        EXPECT_EQ(m.vga().crtc_register(w.index), w.value);
    }
    EXPECT_EQ(m.in8(0x3D4), 0x0F);
    // Registers 0Eh and 0Fh are the high and low byte: 0x03 and 0x20 make 0x0320 = 800, which is
    // row 10, column 0.
    EXPECT_EQ(m.vga().cursor_location(), 0x0320);

    // A word write puts the low byte in the index port and the high byte in the data port, so this
    // asks for 0x12 in register 0. The value 0x5F must survive until the protect bit is cleared
    // below.
    m.out16(0x3D4, 0x1200);  // register 0 while the protect bit of 0x11 is set
    EXPECT_EQ(m.vga().crtc_register(0x00), 0x5F);
    m.out8(0x3D4, 0x11);
    m.out8(0x3D5, m.in8(0x3D5) & 0x7F);
    m.out16(0x3D4, 0x1200);
    EXPECT_EQ(m.vga().crtc_register(0x00), 0x12);
}

TEST(VgaRegisters, misc_output_bit_0_moves_the_crtc_between_3b4_and_3d4) {
    Machine m{MachineConfig{}};
    EXPECT_EQ(m.in8(0x3CC) & 0x01, 0x01);
    // Clearing bit 0 moves the input status port as well, so both 3D5h and 3DAh stop answering.
    m.out8(0x3C2, m.in8(0x3CC) & 0xFE);
    EXPECT_EQ(m.in8(0x3D5), 0xFF);
    EXPECT_EQ(m.in8(0x3DA), 0xFF);
    m.out8(0x3B4, 0x0A);
    EXPECT_EQ(m.in8(0x3B5), m.vga().crtc_register(0x0A));
}

TEST(VgaRegisters, start_address_selects_the_displayed_page) {
    Machine m{MachineConfig{}};
    m.write16(0xB8000 + 0x1000, 0x0750);  // first cell of page 1
    video(m, 0x0501);
    // Page 1 starts 0x1000 bytes in, which is 0x800 cells. The start address counts cells, so its
    // high byte is 0x08.
    EXPECT_EQ(m.vga().crtc_register(0x0C), 0x08);
    EXPECT_EQ(m.vga().screen_lines()[0][0], 'P');
}

// Mode 3 scans 449 lines of 31.78 us: 70.1 frames a second, two of retrace.
TEST(VgaRegisters, vertical_retrace_recurs_at_70_hz) {
    Machine m{MachineConfig{}};
    std::vector<std::uint64_t> rises;
    // Taking the first state before the loop keeps a retrace already under way from counting as a
    // rise.
    bool in_retrace = (m.in8(0x3DA) & 0x08) != 0;
    bool saw_display = false;
    while (rises.size() < 4) {
        const std::uint8_t status = m.in8(0x3DA);
        const bool now = (status & 0x08) != 0;
        if (now && !in_retrace) rises.push_back(m.now());
        in_retrace = now;
        saw_display |= (status & 0x01) == 0;
        // Steps of 5 us cannot miss a retrace of two lines, about 64 us. They do blur each rise by
        // a step and the port read, which the 15 us tolerance covers.
        m.clock().advance(5'000);
    }
    EXPECT_TRUE(saw_display);
    for (std::size_t i = 1; i < rises.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(rises[i] - rises[i - 1]), 14'268'000.0, 15'000.0);
    }
}

TEST(Cp437, every_byte_is_one_character_with_the_pc_glyphs) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(code_points(cp437_to_utf8(static_cast<std::uint8_t>(b))), 1u) << b;
    }
    const struct {
        std::uint8_t byte;
        const char* text;
    } glyphs[] = {{0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x41, "A"}, {0x7F, "⌂"},
                  {0x80, "Ç"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xC4, "─"},
                  {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFB, "√"}, {0xFE, "■"}};
    for (const auto& g : glyphs) EXPECT_STREQ(cp437_to_utf8(g.byte), g.text) << int{g.byte};
}

}  // namespace
}  // namespace kerfly::sim
