/*
 * Answers INT 10h for a simulated VGA card and builds the option ROM that programs find at
 * C000:0000. install puts the ROM and vector in place and sets the first mode; from then on
 * video_service dispatches on AH and leaves results in the caller's registers. Little is held in
 * the object: helpers read mode, page and cursor back from the BIOS data area and the memory
 * window from the chip, so values a program stores there take effect. The drawing helpers rely on
 * what set_mode has written. Time for drawing is charged by advancing the clock explicitly.
 */
#include "sim/bios/video_bios.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/bios/bios_data_area.h"
#include "sim/board/vga_registers.h"
#include "sim/machine/bits.h"

namespace kerfly::sim {

using namespace vga;

// One video mode as the VGA BIOS programs it: data-area values and register tables.
struct VideoMode {
    // Compared with AL after bit 7 has been removed, and stored in the data area as the current
    // mode.
    std::uint8_t number;
    bool text;
    bool monochrome;
    std::uint8_t columns;
    // Rows minus one: 24 stands for a 25-row screen, 29 for 30 rows.
    std::uint8_t last_row;
    std::uint8_t char_height;
    // Distance between display pages, which can exceed what is visible: 80 x 25 cells of 2 bytes
    // take 4000 bytes, but mode 03h spaces its pages 0x1000 (4096) apart.
    std::uint16_t page_bytes;
    std::uint16_t cursor_shape;    // data-area form: start line high, end line low
    std::uint8_t cga_mode_select;  // what a CGA or MDA mode register would hold
    std::uint8_t misc_output;
    std::uint8_t clocking_mode;
    std::uint8_t memory_mode;
    std::uint8_t graphics_mode;
    // Also selects the memory window, which window_base and window_size later read back from the
    // chip.
    std::uint8_t graphics_misc;
    std::uint8_t attribute_mode;
    // Position in the array is the CRT controller index, 0x00 to 0x18.
    std::array<std::uint8_t, 25> crtc;
};

namespace {

constexpr std::uint32_t OPTION_ROM_BASE = 0xC0000;
// 32 KB, which the ROM header expresses as 64 blocks of 512 bytes.
constexpr std::uint32_t OPTION_ROM_BYTES = 0x8000;
constexpr std::uint32_t OPTION_ROM_CYCLE_NS = 150;  // shadowed by POST
// Real-mode form of OPTION_ROM_BASE (0xC000 * 16 = 0xC0000); the two have to change together.
constexpr std::uint16_t OPTION_ROM_SEGMENT = 0xC000;
// Option ROMs are initialised by a far call to offset 3, so the code there has to end in RETF, not
// IRET.
constexpr std::uint16_t ROM_INIT_ENTRY = 0x0003;
constexpr std::uint16_t ROM_IBM_MARK = 0x001E;  // "IBM": programs test for it
constexpr std::uint16_t ROM_ID_STRING = 0x0040;
constexpr std::uint16_t ROM_VIDEO_ENTRY = 0x0100;
constexpr std::uint8_t OPCODE_RETF = 0xCB;
constexpr std::uint8_t OPCODE_IRET = 0xCF;
constexpr std::uint8_t VECTOR_VIDEO = 0x10;
constexpr std::uint8_t VECTOR_MOTHERBOARD_VIDEO = 0x42;
// Video memory cycles the service's drawing costs.
constexpr std::uint32_t VIDEO_CYCLE_NS = 120;

// BIOS data area values the video service keeps.
constexpr std::uint16_t EQUIPMENT_VIDEO_MASK = 0x0030;
// Bits 4-5 of the equipment word: 10b for colour with 80 columns, 11b for monochrome.
constexpr std::uint16_t EQUIPMENT_VIDEO_COLOUR_80 = 0x0020;
constexpr std::uint16_t EQUIPMENT_VIDEO_MONO_80 = 0x0030;
constexpr std::uint8_t MODE_SELECT_BLINK = 0x20;
// Same bit position as the no-clear flag in AL of a mode set, so read_mode can OR it straight into
// the mode number.
constexpr std::uint8_t CONTROL_NO_CLEAR = 0x80;
constexpr std::uint8_t CONTROL_MEMORY_256K = 0x60;
constexpr std::uint8_t CONTROL_MONOCHROME = 0x02;
// Set means emulation is off. install leaves it clear, so cursor scaling starts enabled.
constexpr std::uint8_t CONTROL_NO_CURSOR_EMULATION = 0x01;
constexpr std::uint8_t SWITCHES_COLOUR = 0x09;
constexpr std::uint8_t SWITCHES_MONOCHROME = 0x0B;
constexpr std::uint8_t VGA_FLAGS_400_LINES = 0x11;
// The data area has eight cursor words, so a page number has to stay below this before it is used
// as an index there.
constexpr std::uint8_t MAX_PAGES = 8;

constexpr std::uint8_t EGA_INFO_MEMORY_256K = 0x03;
// Returned in AL. Callers recognise a supported call by AL echoing the function number.
constexpr std::uint8_t DISPLAY_COMBINATION_SUPPORTED = 0x1A;
constexpr std::uint8_t DCC_VGA_MONOCHROME = 0x07;
constexpr std::uint8_t DCC_VGA_COLOUR = 0x08;
constexpr std::uint8_t ALTERNATE_FUNCTION_SUPPORTED = 0x12;

// A space (0x20) with attribute 0x07; the character is the low byte and so lies at the even
// address.
constexpr std::uint16_t BLANK_CELL = 0x0720;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t BACKSPACE = 0x08;
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;

// The BIOS beep: PIT channel 2 at 1193182 / 1331 = 896 Hz for 31/64 s.
constexpr std::uint16_t PIT_CHANNEL_2 = 0x42;
constexpr std::uint16_t PIT_COMMAND = 0x43;
constexpr std::uint16_t SYSTEM_CONTROL_B = 0x61;
// Channel 2, low byte then high byte, square wave. This fixes the order in which beep sends the
// divisor.
constexpr std::uint8_t PIT_CHANNEL_2_SQUARE_WAVE = 0xB6;
constexpr std::uint16_t BEEP_DIVISOR = 1331;
// Bit 0 gates timer channel 2 and bit 1 passes its output to the speaker; both are needed for a
// tone.
constexpr std::uint8_t SPEAKER_GATE_AND_DATA = 0x03;
// Comes to 484,375,000 ns, a little under half a second.
constexpr std::uint64_t BEEP_NS = 31 * NS_PER_S / 64;

// Register tables of the IBM VGA's standard modes. Columns: mode, text, monochrome,
// columns, last row, character height, page bytes, cursor shape, CGA mode select, misc
// output, clocking mode, memory mode, graphics mode, graphics misc, attribute mode; then
// the 25 CRT controller registers.
// clang-format off
constexpr std::array<VideoMode, 15> VIDEO_MODES = {{
    {0x00, true, false, 40, 24, 16, 0x0800, 0x0607, 0x2C, 0x67, 0x08, 0x02, 0x10, 0x0E, 0x0C,
     {0x2D, 0x27, 0x28, 0x90, 0x2B, 0xA0, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x1F, 0x96, 0xB9, 0xA3, 0xFF}},
    {0x01, true, false, 40, 24, 16, 0x0800, 0x0607, 0x28, 0x67, 0x08, 0x02, 0x10, 0x0E, 0x0C,
     {0x2D, 0x27, 0x28, 0x90, 0x2B, 0xA0, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x1F, 0x96, 0xB9, 0xA3, 0xFF}},
    {0x02, true, false, 80, 24, 16, 0x1000, 0x0607, 0x2D, 0x67, 0x00, 0x02, 0x10, 0x0E, 0x0C,
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF}},
    {0x03, true, false, 80, 24, 16, 0x1000, 0x0607, 0x29, 0x67, 0x00, 0x02, 0x10, 0x0E, 0x0C,
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF}},
    {0x04, false, false, 40, 24, 8, 0x4000, 0x0607, 0x2A, 0x63, 0x09, 0x02, 0x30, 0x0F, 0x01,
     {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC1, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xA2, 0xFF}},
    {0x05, false, false, 40, 24, 8, 0x4000, 0x0607, 0x2E, 0x63, 0x09, 0x02, 0x30, 0x0F, 0x01,
     {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC1, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xA2, 0xFF}},
    {0x06, false, false, 80, 24, 8, 0x4000, 0x0607, 0x1E, 0x63, 0x01, 0x06, 0x00, 0x0D, 0x01,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0xC1, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x00, 0x96, 0xB9, 0xC2, 0xFF}},
    {0x07, true, true, 80, 24, 16, 0x1000, 0x0B0C, 0x29, 0x66, 0x00, 0x02, 0x10, 0x0A, 0x0E,
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x0F, 0x96, 0xB9, 0xA3, 0xFF}},
    {0x0D, false, false, 40, 24, 8, 0x2000, 0x0607, 0x29, 0x63, 0x09, 0x06, 0x00, 0x05, 0x01,
     {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC0, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xE3, 0xFF}},
    {0x0E, false, false, 80, 24, 8, 0x4000, 0x0607, 0x29, 0x63, 0x01, 0x06, 0x00, 0x05, 0x01,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0xC0, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x00, 0x96, 0xB9, 0xE3, 0xFF}},
    {0x0F, false, true, 80, 24, 14, 0x8000, 0x0B0C, 0x29, 0xA2, 0x01, 0x06, 0x00, 0x05, 0x0B,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x83, 0x85, 0x5D, 0x28, 0x0F, 0x63, 0xBA, 0xE3, 0xFF}},
    {0x10, false, false, 80, 24, 14, 0x8000, 0x0607, 0x29, 0xA3, 0x01, 0x06, 0x00, 0x05, 0x01,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x83, 0x85, 0x5D, 0x28, 0x0F, 0x63, 0xBA, 0xE3, 0xFF}},
    {0x11, false, false, 80, 29, 16, 0xA000, 0x0607, 0x29, 0xE3, 0x01, 0x06, 0x00, 0x05, 0x01,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xC3, 0xFF}},
    {0x12, false, false, 80, 29, 16, 0xA000, 0x0607, 0x29, 0xE3, 0x01, 0x06, 0x00, 0x05, 0x01,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF}},
    {0x13, false, false, 40, 24, 8, 0xFA00, 0x0607, 0x29, 0x63, 0x01, 0x0E, 0x40, 0x05, 0x41,
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF}},
}};
// clang-format on

constexpr std::array<std::uint8_t, 16> COLOUR_PALETTE = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
// Only bits 3 and 4 matter to the grey levels of load_default_palette: 0x08 gives 0x2A, 0x10 gives
// 0x15 and 0x18 gives 0x3F. Colours 1 to 7 therefore look alike, and so do 9 to 15.
constexpr std::array<std::uint8_t, 16> MONOCHROME_PALETTE = {
    0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};

// Returns null for a number without a table entry, such as 08h, so a number that comes from a
// program has to be checked before use.
const VideoMode* find_mode(std::uint8_t number) {
    for (const VideoMode& m : VIDEO_MODES) {
        if (m.number == number) return &m;
    }
    return nullptr;
}

// Interrupt 10h functions (AH) this BIOS answers; the others leave the registers as
// they were, as the IBM VGA BIOS does.
enum class VideoFunction : std::uint8_t {
    set_mode = 0x00,
    set_cursor_shape = 0x01,
    set_cursor_position = 0x02,
    read_cursor = 0x03,
    select_page = 0x05,
    scroll_up = 0x06,
    scroll_down = 0x07,
    read_character = 0x08,
    write_character_and_attribute = 0x09,
    write_character = 0x0A,
    teletype = 0x0E,
    read_mode = 0x0F,
    palette = 0x10,
    character_generator = 0x11,
    alternate_select = 0x12,
    write_string = 0x13,
    display_combination = 0x1A,
};

}  // namespace

VideoBios::VideoBios(Firmware& firmware, VideoAdapter adapter)
    : firmware_(firmware), adapter_(adapter) {}

// Needs the motherboard BIOS's vector 10h and equipment word to be in place already, since it
// saves the first and edits the second. A second run would save this BIOS's own entry at vector
// 42h.
void VideoBios::install() {
    if (!present()) return;  // the motherboard BIOS's do-nothing video entry stays
    rom_.assign(OPTION_ROM_BYTES, 0x00);
    // The signature 55h AAh and the length in 512-byte blocks form the standard header by which an
    // option ROM is recognised.
    rom_[0] = 0x55;
    rom_[1] = 0xAA;
    rom_[2] = static_cast<std::uint8_t>(OPTION_ROM_BYTES / 512);
    // A program that calls the initialisation entry returns at once; the set-up work is done by
    // the rest of this method.
    rom_[ROM_INIT_ENTRY] = OPCODE_RETF;
    std::memcpy(rom_.data() + ROM_IBM_MARK, "IBM", 3);
    constexpr char id[] = "KERFLY SIMULATED VGA BIOS";
    // sizeof counts the terminating zero, so the string is terminated inside the ROM as well.
    std::memcpy(rom_.data() + ROM_ID_STRING, id, sizeof id);
    rom_[ROM_VIDEO_ENTRY] = OPCODE_IRET;
    // The checksum makes all bytes add up to 0 modulo 256. The last byte is still zero while
    // summing, and nothing may change in the image afterwards: a sum of 0x30, for example, gives a
    // last byte of 0xD0.
    std::uint8_t sum = 0;
    for (std::uint8_t b : rom_) sum = static_cast<std::uint8_t>(sum + b);
    rom_.back() = static_cast<std::uint8_t>(-sum);
    firmware_.bus().map_memory(OPTION_ROM_BASE, OPTION_ROM_BYTES, rom_.data(), false,
                               OPTION_ROM_CYCLE_NS);

    // As every EGA and VGA BIOS does, keep the motherboard's entry at vector 42h.
    firmware_.set_vector(VECTOR_MOTHERBOARD_VIDEO, firmware_.vector(VECTOR_VIDEO));
    // Replaces vector 10h, so the old entry has to be saved before this call.
    firmware_.install_service(VECTOR_VIDEO, {OPTION_ROM_SEGMENT, ROM_VIDEO_ENTRY},
                              [this](Registers& r) { video_service(r); });

    const bool mono = adapter_ == VideoAdapter::monochrome;
    // The video bits are cleared before the new ones are ORed in; otherwise an old 0x30 would
    // survive a change to colour (0x20). The other equipment bits are kept.
    const auto equipment =
        static_cast<std::uint16_t>(firmware_.peek16(BDA_EQUIPMENT) & ~EQUIPMENT_VIDEO_MASK);
    firmware_.poke16(BDA_EQUIPMENT,
                     static_cast<std::uint16_t>(
                         equipment | (mono ? EQUIPMENT_VIDEO_MONO_80 : EQUIPMENT_VIDEO_COLOUR_80)));
    // Written before the mode set, which changes only the no-clear bit here and keeps the rest.
    firmware_.poke8(BDA_VIDEO_CONTROL, CONTROL_MEMORY_256K | (mono ? CONTROL_MONOCHROME : 0));
    firmware_.poke8(BDA_SWITCHES, mono ? SWITCHES_MONOCHROME : SWITCHES_COLOUR);
    firmware_.poke8(BDA_VGA_FLAGS, VGA_FLAGS_400_LINES);
    display_combination_ = mono ? DCC_VGA_MONOCHROME : DCC_VGA_COLOUR;
    // Modes 07h and 03h are both in the table, so the lookup cannot yield null here.
    set_mode(*find_mode(mono ? 0x07 : 0x03), true);
}

std::uint8_t VideoBios::mode() {
    return firmware_.peek8(BDA_VIDEO_MODE);
}

// --- the chip's registers ---

std::uint16_t VideoBios::crtc_port() {
    // The CRT controller answers at 0x3D4 or 0x3B4 according to a bit in the miscellaneous output
    // register. Asking the chip each time keeps register access right across a switch between
    // colour and monochrome modes.
    return (firmware_.peek_port(MISC_OUTPUT_READ) & MISC_COLOUR_IO) ? CRTC_INDEX_COLOUR
                                                                    : CRTC_INDEX_MONO;
}

void VideoBios::write_indexed(std::uint16_t index_port, std::uint8_t index, std::uint8_t value) {
    firmware_.poke_port(index_port, index);
    firmware_.poke_port(static_cast<std::uint16_t>(index_port + 1), value);
}

// Reading is not free of side effects: the chip's index register stays at the index given here.
std::uint8_t VideoBios::read_indexed(std::uint16_t index_port, std::uint8_t index) {
    firmware_.poke_port(index_port, index);
    return firmware_.peek_port(static_cast<std::uint16_t>(index_port + 1));
}

void VideoBios::write_crtc(std::uint8_t index, std::uint8_t value) {
    write_indexed(crtc_port(), index, value);
}

std::uint8_t VideoBios::read_crtc(std::uint8_t index) {
    return read_indexed(crtc_port(), index);
}

// Reading input status 1 sets the attribute controller's flip-flop to the address.
void VideoBios::reset_attribute_flip_flop() {
    // 0x3D4 + 6 is 0x3DA and 0x3B4 + 6 is 0x3BA. Only the side effect of the read counts; the
    // value is dropped.
    firmware_.peek_port(static_cast<std::uint16_t>(crtc_port() + 6));
}

// Index and data go through the same port in turn, so the flip-flop is reset first to make the
// index land as an index. An index without ATTRIBUTE_PAS blanks the display, and the caller then
// has to switch it back on.
void VideoBios::write_attribute(std::uint8_t index, std::uint8_t value) {
    reset_attribute_flip_flop();
    firmware_.poke_port(ATTRIBUTE_ADDRESS, index);
    firmware_.poke_port(ATTRIBUTE_ADDRESS, value);
}

std::uint8_t VideoBios::read_attribute(std::uint8_t index) {
    reset_attribute_flip_flop();
    firmware_.poke_port(ATTRIBUTE_ADDRESS, index);
    const std::uint8_t value = firmware_.peek_port(ATTRIBUTE_DATA_READ);
    // Reading the data port does not advance the flip-flop, so without this reset the next write
    // to the address port would be taken as data.
    reset_attribute_flip_flop();
    return value;
}

// --- modes ---

void VideoBios::load_default_palette(bool monochrome) {
    // The 64 colours of the EGA, or the grey levels of a monochrome display; the rest black.
    firmware_.poke_port(DAC_WRITE_INDEX, 0);
    // The DAC moves to the next entry after three components, so one index write is enough for all
    // 256 entries.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::array<std::uint8_t, 3> rgb{};
        if (i < 64 && monochrome) {
            // Bit 3 contributes 0x2A and bit 4 contributes 0x15, so the brightest level is 0x3F,
            // the top of the DAC's 6-bit range.
            const auto grey =
                static_cast<std::uint8_t>(((i >> 3) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
            rgb = {grey, grey, grey};
        } else if (i < 64) {
            // Each component has a strong bit (0x2A) and a weak bit (0x15). Entry 0x14 has bits 2
            // and 4 set, giving red 0x2A, green 0x15 and blue 0: the brown that COLOUR_PALETTE
            // uses for colour 6.
            rgb[0] = static_cast<std::uint8_t>(((i >> 2) & 1) * 0x2A + ((i >> 5) & 1) * 0x15);
            rgb[1] = static_cast<std::uint8_t>(((i >> 1) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
            rgb[2] = static_cast<std::uint8_t>((i & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
        }
        for (const std::uint8_t component : rgb) firmware_.poke_port(DAC_DATA, component);
    }
}

// Programs the chip from one table entry, mirrors the mode in the data area and optionally clears
// the window. Returns the number of bytes cleared, 0 if none; the clock is not advanced here, so
// video_service turns the result into time.
std::uint32_t VideoBios::set_mode(const VideoMode& mode, bool clear) {
    // Goes first because it decides the port at which write_crtc finds the CRT controller.
    firmware_.poke_port(MISC_OUTPUT_WRITE, mode.misc_output);
    // Position in the array is the register index. The 0x03 in register 0 releases both sequencer
    // resets so that the chip runs.
    const std::array<std::uint8_t, SEQUENCER_REGISTERS> sequencer = {0x03, mode.clocking_mode, 0x03,
                                                                     0x00, mode.memory_mode};
    for (std::uint8_t i = 0; i < SEQUENCER_REGISTERS; ++i) {
        write_indexed(SEQUENCER_INDEX, i, sequencer[i]);
    }
    const std::array<std::uint8_t, GRAPHICS_REGISTERS> graphics = {
        0x00, 0x00, 0x00, 0x00, 0x00, mode.graphics_mode, mode.graphics_misc, 0x0F, 0xFF};
    for (std::uint8_t i = 0; i < GRAPHICS_REGISTERS; ++i) {
        write_indexed(GRAPHICS_INDEX, i, graphics[i]);
    }
    // Unlock the timing registers first; the table locks them again.
    write_crtc(CRTC_RETRACE_END, without_bits(read_crtc(CRTC_RETRACE_END), CRTC_PROTECT));
    // Ascending order matters: registers 0 to 7 have to be loaded before 0x11, whose table values
    // all have the protect bit set.
    for (std::uint8_t i = 0; i < CRTC_REGISTERS; ++i) write_crtc(i, mode.crtc[i]);

    std::array<std::uint8_t, ATTRIBUTE_REGISTERS> attribute{};
    const auto& palette = mode.monochrome ? MONOCHROME_PALETTE : COLOUR_PALETTE;
    std::copy(palette.begin(), palette.end(), attribute.begin());
    // The 256-colour mode needs a one-to-one palette, so that pixel values reach the DAC unchanged
    // instead of being remapped to EGA colours.
    if (mode.number == 0x13) {
        for (std::uint8_t i = 0; i < PALETTE_REGISTERS; ++i) attribute[i] = i;
    }
    attribute[ATTRIBUTE_MODE_CONTROL] = mode.attribute_mode;
    attribute[ATTRIBUTE_OVERSCAN] = 0x00;
    attribute[ATTRIBUTE_PLANE_ENABLE] = 0x0F;
    // With 9-dot characters the unshifted position is 8, with 8-dot characters it is 0.
    attribute[ATTRIBUTE_PANNING] =
        mode.text && !(mode.clocking_mode & CLOCKING_8_DOT) ? 0x08 : 0x00;
    attribute[0x14] = 0x00;
    // The palette loads with the display off (PAS clear) and the display comes back on.
    for (std::uint8_t i = 0; i < ATTRIBUTE_REGISTERS; ++i) write_attribute(i, attribute[i]);
    // A single address write with PAS set brings the picture back. The reset before it makes it
    // count as an address, and the one after it leaves the port expecting an address again.
    reset_attribute_flip_flop();
    firmware_.poke_port(ATTRIBUTE_ADDRESS, ATTRIBUTE_PAS);
    reset_attribute_flip_flop();
    load_default_palette(mode.monochrome);
    // Lets all eight bits of the colour index through, undoing a mask a program may have left.
    firmware_.poke_port(PEL_MASK, 0xFF);

    const bool colour_io = (mode.misc_output & MISC_COLOUR_IO) != 0;
    // The helpers below, such as columns, last_row and text_mode, work from these values and not
    // from the mode table.
    firmware_.poke8(BDA_VIDEO_MODE, mode.number);
    firmware_.poke16(BDA_COLUMNS, mode.columns);
    firmware_.poke16(BDA_PAGE_BYTES, mode.page_bytes);
    firmware_.poke16(BDA_PAGE_START, 0);
    for (std::uint32_t page = 0; page < MAX_PAGES; ++page) {
        firmware_.poke16(BDA_CURSOR_POSITIONS + page * 2, 0);
    }
    firmware_.poke16(BDA_CURSOR_SHAPE, mode.cursor_shape);
    firmware_.poke8(BDA_ACTIVE_PAGE, 0);
    firmware_.poke16(BDA_CRTC_PORT, colour_io ? CRTC_INDEX_COLOUR : CRTC_INDEX_MONO);
    firmware_.poke8(BDA_MODE_SELECT, mode.cga_mode_select);
    firmware_.poke8(BDA_PALETTE, mode.number == 0x06 ? 0x3F : 0x30);
    firmware_.poke8(BDA_LAST_ROW, mode.last_row);
    firmware_.poke16(BDA_CHAR_HEIGHT, mode.char_height);
    std::uint8_t control = firmware_.peek8(BDA_VIDEO_CONTROL);
    // Remembers whether the clear was skipped, because read_mode reports it in bit 7 of AL.
    assign_bits(control, CONTROL_NO_CLEAR, !clear);
    firmware_.poke8(BDA_VIDEO_CONTROL, control);

    if (!clear) return 0;
    // The window follows from the graphics register loaded above. All of it is cleared, not just
    // page 0, so other pages start blank too.
    const std::uint32_t base = window_base();
    const std::uint32_t size = window_size();
    for (std::uint32_t at = base; at < base + size; at += 2) {
        firmware_.poke16(at, mode.text ? BLANK_CELL : 0);
    }
    return size;
}

// Stores the shape as requested, before scaling, so that read_cursor hands back what the program
// set.
void VideoBios::set_cursor_shape(std::uint16_t shape) {
    firmware_.poke16(BDA_CURSOR_SHAPE, shape);
    std::uint8_t start = high_byte(shape) & 0x1F;
    std::uint8_t end = low_byte(shape) & 0x1F;
    // Bits 5-6 of the start byte equal to 01b hide the cursor, as in CX = 2000h.
    const bool off = (high_byte(shape) & 0x60) == 0x20;
    const std::uint8_t height = firmware_.peek8(BDA_CHAR_HEIGHT);
    const bool emulate = (firmware_.peek8(BDA_VIDEO_CONTROL) & CONTROL_NO_CURSOR_EMULATION) == 0;
    // Programs written for the CGA's 8-line cell get their cursor scaled to the taller
    // VGA cell; the cell's last line stays blank, as in the VGA's own mode tables.
    if (emulate && text_mode() && height > 8 && start < 8 && end < 8) {
        const auto scale = [height](std::uint8_t line) {
            return static_cast<std::uint8_t>((line + 1) * height / 8 - 1);
        };
        start = scale(start);
        end = std::min<std::uint8_t>(scale(end), static_cast<std::uint8_t>(height - 2));
    }
    // The upper bits of both registers do not belong to the line numbers and are carried over from
    // the chip.
    write_crtc(CRTC_CURSOR_START, static_cast<std::uint8_t>((read_crtc(CRTC_CURSOR_START) & 0xC0) |
                                                            start | (off ? CRTC_CURSOR_OFF : 0)));
    write_crtc(CRTC_CURSOR_END,
               static_cast<std::uint8_t>((read_crtc(CRTC_CURSOR_END) & 0xE0) | end));
}

// Each page keeps its own cursor, but only the active page's moves the one on screen. A page of 8
// or more is ignored, because its word would fall on the cursor shape at 0x460. Row and column are
// stored without a range check.
void VideoBios::set_cursor_position(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
    if (page >= MAX_PAGES) return;
    firmware_.poke16(BDA_CURSOR_POSITIONS + page * 2u, make_word(row, column));
    if (page == active_page()) sync_cursor();
}

// The CRT controller counts cells, not bytes, hence the halved page start. Page 1 of mode 03h with
// row 2, column 5 gives 0x1000 / 2 + 2 * 80 + 5 = 2213, or 0x08A5.
void VideoBios::sync_cursor() {
    const std::uint8_t page = active_page();
    const std::uint16_t position = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
    const std::uint32_t location = firmware_.peek16(BDA_PAGE_START) / 2u +
                                   high_byte(position) * std::uint32_t{columns()} +
                                   low_byte(position);
    write_crtc(CRTC_CURSOR_HIGH, static_cast<std::uint8_t>(location >> 8));
    write_crtc(CRTC_CURSOR_LOW, static_cast<std::uint8_t>(location));
}

// The index carries ATTRIBUTE_PAS, so the picture stays on during the access and the caller need
// not restore it. The data-area copy of the mode register is changed along with the chip.
void VideoBios::set_blink(bool on) {
    std::uint8_t control = read_attribute(ATTRIBUTE_PAS | ATTRIBUTE_MODE_CONTROL);
    assign_bits(control, ATTRIBUTE_BLINK, on);
    write_attribute(ATTRIBUTE_PAS | ATTRIBUTE_MODE_CONTROL, control);
    std::uint8_t select = firmware_.peek8(BDA_MODE_SELECT);
    assign_bits(select, MODE_SELECT_BLINK, on);
    firmware_.poke8(BDA_MODE_SELECT, select);
}

// --- drawing ---

std::uint8_t VideoBios::columns() {
    return firmware_.peek8(BDA_COLUMNS);
}

std::uint8_t VideoBios::last_row() {
    // A stored zero is treated as a 25-row screen.
    const std::uint8_t row = firmware_.peek8(BDA_LAST_ROW);
    return row ? row : 24;
}

std::uint16_t VideoBios::page_bytes() {
    return firmware_.peek16(BDA_PAGE_BYTES);
}

std::uint8_t VideoBios::active_page() {
    // The modulo keeps the page a valid index into the cursor words even if a program stored
    // something larger.
    return firmware_.peek8(BDA_ACTIVE_PAGE) % MAX_PAGES;
}

bool VideoBios::text_mode() {
    // A mode number that is not in the table counts as not text, so no cells are drawn for it.
    const VideoMode* current = find_mode(firmware_.peek8(BDA_VIDEO_MODE));
    return current != nullptr && current->text;
}

std::uint32_t VideoBios::window_base() {
    return MEMORY_BASE + memory_window(read_indexed(GRAPHICS_INDEX, GRAPHICS_MISC)).offset;
}

std::uint32_t VideoBios::window_size() {
    return memory_window(read_indexed(GRAPHICS_INDEX, GRAPHICS_MISC)).size;
}

// The column may run past the end of a row and simply continues in the next one. Window sizes are
// powers of two, so masking with size - 2 wraps the offset inside the window and keeps it even: in
// a 32 KB window offset 0x8000 becomes 0.
std::uint32_t VideoBios::cell_address(std::uint8_t page, std::uint32_t row, std::uint32_t column) {
    const std::uint32_t in_window =
        page * std::uint32_t{page_bytes()} + (row * columns() + column) * 2;
    return window_base() + (in_window & (window_size() - 2));
}

std::uint16_t VideoBios::cell(std::uint8_t page, std::uint32_t row, std::uint32_t column) {
    return firmware_.peek16(cell_address(page, row, column));
}

void VideoBios::put_cell(std::uint8_t page, std::uint32_t row, std::uint32_t column,
                         std::uint16_t value) {
    firmware_.poke16(cell_address(page, row, column), value);
}

// Moves a rectangle of cells by some lines and fills the vacated rows with spaces in the given
// attribute. Corners are inclusive and are clipped to the screen; nothing happens outside text
// modes.
void VideoBios::scroll(std::uint8_t page, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                       std::uint8_t right, std::uint8_t lines, std::uint8_t attribute, bool up) {
    // Zero columns are turned away here because columns() - 1 would otherwise wrap to 255.
    if (!text_mode() || columns() == 0) return;
    bottom = std::min(bottom, last_row());
    right = std::min<std::uint8_t>(right, static_cast<std::uint8_t>(columns() - 1));
    if (top > bottom || left > right) return;
    const std::uint32_t height = bottom - top + 1u;
    // A count of 0, or one larger than the rectangle, blanks the whole rectangle.
    const std::uint32_t shift = lines == 0 || lines > height ? height : lines;
    const std::uint16_t blank = make_word(attribute, ' ');
    // Rows are visited so that each source is read before it is overwritten: top down when
    // scrolling up, bottom up when scrolling down. For rows 0 to 24 moved up by 1, row 0 takes row
    // 1 and so on, and row 24 is blanked.
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint32_t row = up ? top + i : bottom - i;
        // When this is false the source row lies outside the rectangle, and for a downward scroll
        // the unsigned subtraction may have wrapped; it is then not used.
        const bool from_inside = i + shift < height;
        const std::uint32_t source = up ? row + shift : row - shift;
        for (std::uint32_t column = left; column <= right; ++column) {
            put_cell(page, row, column, from_inside ? cell(page, source, column) : blank);
        }
    }
    // Two memory cycles are charged per cell. A full 80 x 25 screen costs 2000 * 2 * 120 = 480,000
    // ns.
    firmware_.clock().advance(height * (right - left + 1u) * 2 * VIDEO_CYCLE_NS);
}

void VideoBios::beep() {
    firmware_.out8(PIT_COMMAND, PIT_CHANNEL_2_SQUARE_WAVE);
    firmware_.out8(PIT_CHANNEL_2, low_byte(BEEP_DIVISOR));
    firmware_.out8(PIT_CHANNEL_2, high_byte(BEEP_DIVISOR));
    // The port's previous value is put back after the tone, so the speaker and the other bits end
    // as they were.
    const std::uint8_t gate = firmware_.in8(SYSTEM_CONTROL_B);
    firmware_.out8(SYSTEM_CONTROL_B, gate | SPEAKER_GATE_AND_DATA);
    // The caller waits out the whole beep, since the clock moves on before the service returns.
    firmware_.clock().advance(BEEP_NS);
    firmware_.out8(SYSTEM_CONTROL_B, gate);
}

// Writes one character at the page's cursor and advances it, wrapping and scrolling as needed. A
// negative attribute keeps the one already in the cell. Used for AH = 0Eh and for each character
// of write_string.
void VideoBios::teletype(std::uint8_t page, std::uint8_t character, int attribute) {
    if (page >= MAX_PAGES) return;
    const std::uint16_t position = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
    std::uint32_t row = high_byte(position);
    std::uint32_t column = low_byte(position);
    switch (character) {
        case BEL:
            beep();
            return;
        case BACKSPACE:
            // Stops at the left edge and does not erase the character it moves onto.
            if (column > 0) --column;
            break;
        case LINE_FEED:
            ++row;
            break;
        case CARRIAGE_RETURN:
            column = 0;
            break;
        default:
            if (text_mode()) {
                const std::uint8_t a = attribute < 0 ? high_byte(cell(page, row, column))
                                                     : static_cast<std::uint8_t>(attribute);
                put_cell(page, row, column, make_word(a, character));
            }
            // Past the last column the cursor goes to the start of the next row, which may lie one
            // below the screen until the scroll further down corrects it.
            if (++column >= columns()) {
                column = 0;
                ++row;
            }
            break;
    }
    if (row > last_row()) {
        // The new line takes the attribute found at the cursor.
        const std::uint8_t fill = text_mode() ? high_byte(cell(page, last_row(), column)) : 0;
        scroll(page, 0, 0, last_row(), static_cast<std::uint8_t>(columns() - 1), 1, fill, true);
        row = last_row();
    }
    set_cursor_position(page, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

// Cases that end in break have blanked the display through write_attribute or read_attribute and
// go on to the code after the switch, which turns it back on. Cases that return never blanked it.
// A new case has to choose its exit accordingly.
void VideoBios::attribute_palette_service(Registers& r) {
    switch (low_byte(r.ax)) {
        case 0x00:  // one palette register
            if (low_byte(r.bx) < PALETTE_REGISTERS)
                write_attribute(low_byte(r.bx), high_byte(r.bx));
            break;
        case 0x01:
            write_attribute(ATTRIBUTE_OVERSCAN, high_byte(r.bx));
            break;
        case 0x02: {  // 16 palette registers and the overscan from ES:DX
            // Real-mode address, segment times 16 plus offset. The table is 17 bytes long: palette
            // entries at 0 to 15, the overscan colour at 16.
            const std::uint32_t table = r.es * 16u + r.dx;
            for (std::uint8_t i = 0; i < PALETTE_REGISTERS; ++i) {
                write_attribute(i, firmware_.peek8(table + i));
            }
            write_attribute(ATTRIBUTE_OVERSCAN, firmware_.peek8(table + PALETTE_REGISTERS));
            break;
        }
        case 0x03:
            set_blink(low_byte(r.bx) != 0);
            return;
        case 0x07:
            if (low_byte(r.bx) < ATTRIBUTE_REGISTERS)
                set_high(r.bx, read_attribute(low_byte(r.bx)));
            break;
        case 0x08:
            set_high(r.bx, read_attribute(ATTRIBUTE_OVERSCAN));
            break;
        case 0x10:  // one DAC register
            firmware_.poke_port(DAC_WRITE_INDEX, low_byte(r.bx));
            // The DAC takes red, green, blue in that order: DH, CH, CL.
            firmware_.poke_port(DAC_DATA, high_byte(r.dx));
            firmware_.poke_port(DAC_DATA, high_byte(r.cx));
            firmware_.poke_port(DAC_DATA, low_byte(r.cx));
            return;
        case 0x15: {
            firmware_.poke_port(DAC_READ_INDEX, low_byte(r.bx));
            // Each read steps the DAC to the next component, so the three reads stay separate
            // statements in a fixed order.
            const std::uint8_t red = firmware_.peek_port(DAC_DATA);
            const std::uint8_t green = firmware_.peek_port(DAC_DATA);
            const std::uint8_t blue = firmware_.peek_port(DAC_DATA);
            set_high(r.dx, red);
            r.cx = make_word(green, blue);
            return;
        }
        default:
            return;
    }
    // The palette is reached with the display off; turn it back on.
    reset_attribute_flip_flop();
    firmware_.poke_port(ATTRIBUTE_ADDRESS, ATTRIBUTE_PAS);
    reset_attribute_flip_flop();
}

// Handler behind vector 10h. AH picks the function, and whatever is changed in r is what the
// program sees on return.
void VideoBios::video_service(Registers& r) {
    const std::uint8_t al = low_byte(r.ax);
    switch (static_cast<VideoFunction>(high_byte(r.ax))) {
        case VideoFunction::set_mode: {
            const VideoMode* mode = find_mode(al & 0x7F);
            // A monochrome display shows only the monochrome modes; the BIOS refuses
            // the others and the display stays as it was.
            if (!mode || (adapter_ == VideoAdapter::monochrome && !mode->monochrome)) break;
            // Bit 7 of AL asks to keep video memory: AL = 83h sets mode 03h without clearing, and
            // no clearing time is charged.
            const std::uint32_t cleared = set_mode(*mode, (al & 0x80) == 0);
            firmware_.clock().advance(cleared / 2 * VIDEO_CYCLE_NS);
            break;
        }
        case VideoFunction::set_cursor_shape:
            set_cursor_shape(r.cx);
            break;
        case VideoFunction::set_cursor_position:
            set_cursor_position(high_byte(r.bx), high_byte(r.dx), low_byte(r.dx));
            break;
        case VideoFunction::read_cursor: {
            // Here an oversized page number wraps around, while set_cursor_position ignores it.
            const std::uint8_t page = high_byte(r.bx) % MAX_PAGES;
            r.dx = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
            r.cx = firmware_.peek16(BDA_CURSOR_SHAPE);
            break;
        }
        case VideoFunction::select_page: {
            const std::uint16_t bytes = page_bytes();
            // The page has to begin inside the window. With pages of 0x4000 bytes in a 32 KB
            // window, pages 0 and 1 are accepted and page 2 is refused, leaving the display
            // unchanged.
            if (al >= MAX_PAGES || std::uint32_t{al} * bytes >= window_size()) break;
            const auto start = static_cast<std::uint16_t>(al * bytes);
            // Page number and start are stored before sync_cursor runs, because it computes the
            // cursor address from both.
            firmware_.poke8(BDA_ACTIVE_PAGE, al);
            firmware_.poke16(BDA_PAGE_START, start);
            write_crtc(CRTC_START_HIGH, high_byte(start / 2));
            write_crtc(CRTC_START_LOW, low_byte(start / 2));
            sync_cursor();
            break;
        }
        case VideoFunction::scroll_up:
        case VideoFunction::scroll_down:
            // CX holds the upper left corner and DX the lower right, row in the high byte; BH is
            // the attribute for blanked rows.
            scroll(active_page(), high_byte(r.cx), low_byte(r.cx), high_byte(r.dx), low_byte(r.dx),
                   al, high_byte(r.bx),
                   static_cast<VideoFunction>(high_byte(r.ax)) == VideoFunction::scroll_up);
            break;
        case VideoFunction::read_character: {
            const std::uint8_t page = high_byte(r.bx) % MAX_PAGES;
            const std::uint16_t position = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
            if (text_mode()) r.ax = cell(page, high_byte(position), low_byte(position));
            break;
        }
        case VideoFunction::write_character_and_attribute:
        case VideoFunction::write_character: {
            if (!text_mode()) break;
            const std::uint8_t page = high_byte(r.bx) % MAX_PAGES;
            const std::uint16_t position = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
            const std::uint32_t first =
                high_byte(position) * std::uint32_t{columns()} + low_byte(position);
            // The cursor stays where it is, and CX = 0 writes nothing. Cells are counted from row
            // 0, so a run flows over line ends: from row 1, column 78 of 80 the first cell is 158
            // and the third is 160, the start of row 2.
            for (std::uint32_t i = 0; i < r.cx; ++i) {
                const std::uint16_t old = cell(page, 0, first + i);
                const std::uint8_t attribute = static_cast<VideoFunction>(high_byte(r.ax)) ==
                                                       VideoFunction::write_character_and_attribute
                                                   ? low_byte(r.bx)
                                                   : high_byte(old);
                put_cell(page, 0, first + i, make_word(attribute, al));
            }
            break;
        }
        case VideoFunction::teletype:
            // Output goes to the active page whatever BH says, and the cell's attribute is kept.
            teletype(active_page(), al, -1);
            break;
        case VideoFunction::read_mode:
            r.ax =
                make_word(columns(), firmware_.peek8(BDA_VIDEO_MODE) |
                                         (firmware_.peek8(BDA_VIDEO_CONTROL) & CONTROL_NO_CLEAR));
            set_high(r.bx, active_page());
            break;
        case VideoFunction::palette:
            attribute_palette_service(r);
            break;
        case VideoFunction::character_generator:
            // Other subfunctions leave the registers as they were.
            if (al == 0x30) {  // font information
                r.cx = firmware_.peek16(BDA_CHAR_HEIGHT);
                set_low(r.dx, firmware_.peek8(BDA_LAST_ROW));
            }
            break;
        case VideoFunction::alternate_select:
            switch (low_byte(r.bx)) {
                case 0x10: {  // EGA information
                    // The CRT controller port in the data area tells colour from monochrome; BH
                    // returns 0 or 1 for it.
                    const bool mono = firmware_.peek16(BDA_CRTC_PORT) == CRTC_INDEX_MONO;
                    r.bx = make_word(mono ? 1 : 0, EGA_INFO_MEMORY_256K);
                    r.cx = make_word(0, firmware_.peek8(BDA_SWITCHES) & 0x0F);
                    break;
                }
                case 0x34: {  // cursor emulation: AL = 0 on, 1 off
                    // Leaving AL as it was tells the caller that the request was not accepted.
                    if (al > 1) break;
                    std::uint8_t control = firmware_.peek8(BDA_VIDEO_CONTROL);
                    assign_bits(control, CONTROL_NO_CURSOR_EMULATION, al != 0);
                    firmware_.poke8(BDA_VIDEO_CONTROL, control);
                    set_low(r.ax, ALTERNATE_FUNCTION_SUPPORTED);
                    break;
                }
                case 0x36: {  // screen refresh: AL = 0 on, 1 off
                    if (al > 1) break;
                    std::uint8_t clocking = read_indexed(SEQUENCER_INDEX, SEQUENCER_CLOCKING_MODE);
                    // Blanks the picture without touching memory. A mode set reloads this register
                    // from the table and so brings the picture back.
                    assign_bits(clocking, CLOCKING_SCREEN_OFF, al != 0);
                    write_indexed(SEQUENCER_INDEX, SEQUENCER_CLOCKING_MODE, clocking);
                    set_low(r.ax, ALTERNATE_FUNCTION_SUPPORTED);
                    break;
                }
                default:
                    break;
            }
            break;
        case VideoFunction::write_string: {  // write string from ES:BP
            const std::uint8_t page = high_byte(r.bx) % MAX_PAGES;
            // Taken before the cursor moves to DX, so that it can be restored when bit 0 of AL is
            // clear.
            const std::uint16_t saved = firmware_.peek16(BDA_CURSOR_POSITIONS + page * 2u);
            set_cursor_position(page, high_byte(r.dx), low_byte(r.dx));
            // Bit 1 of AL means that each character is followed by its own attribute byte. CX
            // counts characters, so 10 of them then occupy 20 bytes.
            const bool with_attributes = (al & 0x02) != 0;
            std::uint32_t at = r.es * 16u + r.bp;
            for (std::uint32_t i = 0; i < r.cx; ++i) {
                const std::uint8_t character = firmware_.peek8(at++);
                const std::uint8_t attribute =
                    with_attributes ? firmware_.peek8(at++) : low_byte(r.bx);
                // Control characters act here as they do in teletype output, and a long string can
                // scroll the page.
                teletype(page, character, attribute);
            }
            if ((al & 0x01) == 0) set_cursor_position(page, high_byte(saved), low_byte(saved));
            break;
        }
        case VideoFunction::display_combination:
            if (al == 0x00) {
                r.bx = display_combination_;
                set_low(r.ax, DISPLAY_COMBINATION_SUPPORTED);
            } else if (al == 0x01) {
                // Changes only what later reads of the combination return; the display itself is
                // not affected.
                display_combination_ = r.bx;
                set_low(r.ax, DISPLAY_COMBINATION_SUPPORTED);
            }
            break;
        default:
            break;  // not a function of this BIOS: registers come back unchanged
    }
}

}  // namespace kerfly::sim
