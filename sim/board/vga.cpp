/*
 * Models the registers a VGA driver programs and turns them back into a text screen. Port traffic
 * comes in through the handlers that install_ports registers and reaches read_port and write_port,
 * which share the register arrays, the index latches, the attribute flip-flop and the DAC
 * position. The screen queries work from those registers and memory_ at the moment of the call, so
 * no frame is kept between calls. With an adapter present, install must run before the screen is
 * read, because it allocates that memory.
 */
#include "sim/board/vga.h"

#include <algorithm>
#include <cstring>

#include "sim/board/cp437.h"
#include "sim/board/vga_registers.h"
#include "sim/machine/bits.h"

namespace kerfly::sim {

namespace {

using namespace vga;

constexpr std::uint32_t VIDEO_CYCLE_NS = 120;

}  // namespace

Vga::Vga(const VirtualClock& clock, VideoAdapter adapter) : clock_(clock), adapter_(adapter) {}

// The bus gets a raw pointer into memory_, so the vector is sized first and must not be
// reallocated afterwards. text_cells reads the same bytes.
void Vga::install(Bus& bus) {
    if (!present()) return;
    memory_.assign(MEMORY_BYTES, 0);
    bus.map_memory(MEMORY_BASE, MEMORY_BYTES, memory_.data(), true, VIDEO_CYCLE_NS);
}

// --- ports ---

bool Vga::decodes(std::uint16_t port) const {
    if (!present()) return false;
    // The colour bit of the miscellaneous output register moves the CRT controller between 0x3Bx
    // and 0x3Dx. It starts at 0, so the monochrome addresses answer until software sets it.
    if (port >= 0x3B0 && port <= 0x3BF) return (misc_output_ & MISC_COLOUR_IO) == 0;
    if (port >= 0x3D0 && port <= 0x3DF) return (misc_output_ & MISC_COLOUR_IO) != 0;
    return port >= 0x3C0 && port <= 0x3CF;
}

// Beam position from virtual time and the CRT controller's timing registers.
std::uint8_t Vga::input_status_1() {
    // Reading this status is how software puts the flip-flop into a known state: the next write to
    // 0x3C0 is then taken as an index.
    attribute_data_next_ = false;
    const std::uint8_t clocking = sequencer_[SEQUENCER_CLOCKING_MODE];
    const std::uint64_t dot_hz =
        ((misc_output_ >> 2) & 0x03) == 1 ? DOT_CLOCK_28_HZ : DOT_CLOCK_25_HZ;
    const std::uint64_t dots_per_char =
        ((clocking & CLOCKING_8_DOT) ? 8 : 9) * ((clocking & CLOCKING_HALF_DOT_CLOCK) ? 2 : 1);
    // The registers hold the totals less a constant. A horizontal total of 0x5F means 100
    // characters, and at 9 dots each on the 28 MHz clock a line lasts 900 dots, or 31777 ns.
    const std::uint64_t total_chars = crtc_[CRTC_HORIZONTAL_TOTAL] + 5u;
    const std::uint64_t display_chars = crtc_[CRTC_HORIZONTAL_DISPLAY_END] + 1u;
    const std::uint64_t line_ns = total_chars * dots_per_char * NS_PER_S / dot_hz;

    // Vertical values have ten bits, with bits 8 and 9 kept in the overflow register. Vertical
    // total 0xBF with overflow 0x1F gives 0x1BF = 447, plus 2 makes 449 lines; display end 0x8F
    // gives 399, plus 1 makes 400.
    const std::uint32_t overflow = crtc_[CRTC_OVERFLOW];
    const std::uint32_t total_lines =
        (crtc_[CRTC_VERTICAL_TOTAL] | (overflow & 0x01) << 8 | (overflow & 0x20) << 4) + 2;
    const std::uint32_t display_lines =
        (crtc_[CRTC_VERTICAL_DISPLAY_END] | (overflow & 0x02) << 7 | (overflow & 0x40) << 3) + 1;
    const std::uint32_t retrace_start =
        crtc_[CRTC_RETRACE_START] | (overflow & 0x04) << 6 | (overflow & 0x80) << 2;
    // The retrace ends when the line counter's low four bits match the end register.
    std::uint32_t retrace_lines = ((crtc_[CRTC_RETRACE_END] & 0x0Fu) - retrace_start) & 0x0F;
    // Equal low bits match again only after the counter has gone through all sixteen values. With
    // start 412 (low bits 12) and end 0x8E (low bits 14) the pulse lasts 2 lines.
    if (retrace_lines == 0) retrace_lines = 16;

    const std::uint64_t in_frame = clock_.now() % (line_ns * total_lines);
    const std::uint64_t line = in_frame / line_ns;
    const std::uint64_t character = in_frame % line_ns * total_chars / line_ns;
    std::uint8_t status = 0;
    if (line >= display_lines || character >= display_chars) {
        status |= INPUT_STATUS_DISPLAY_INACTIVE;
    }
    if (line >= retrace_start && line < retrace_start + retrace_lines) {
        status |= INPUT_STATUS_VERTICAL_RETRACE;
    }
    return status;
}

// Reads have side effects: input status 1 clears the attribute flip-flop and DAC data advances the
// colour position, so an extra read changes what software sees next.
std::uint8_t Vga::read_port(std::uint16_t port) {
    if (!decodes(port)) return 0xFF;
    switch (port) {
        case CRTC_INDEX_MONO:
        case CRTC_INDEX_COLOUR:
            return crtc_index_;
        case CRTC_DATA_MONO:
        case CRTC_DATA_COLOUR:
            return crtc_register(crtc_index_);
        case INPUT_STATUS_1_MONO:
        case INPUT_STATUS_1_COLOUR:
            return input_status_1();
        case ATTRIBUTE_ADDRESS:
            return attribute_index_;
        case ATTRIBUTE_DATA_READ:
            return attribute_register(attribute_index_ & ATTRIBUTE_INDEX_MASK);
        case MISC_OUTPUT_WRITE:
            return 0x00;  // input status 0: no retrace interrupt pending
        case VGA_ENABLE:
            return 0x01;
        case SEQUENCER_INDEX:
            return sequencer_index_;
        case SEQUENCER_DATA:
            return sequencer_index_ < SEQUENCER_REGISTERS ? sequencer_[sequencer_index_] : 0xFF;
        case PEL_MASK:
            return pel_mask_;
        case DAC_READ_INDEX:
            return dac_reading_ ? 0x03 : 0x00;
        case DAC_WRITE_INDEX:
            return dac_write_index_;
        case DAC_DATA: {
            // Three reads return red, green and blue, then the index moves on. Being eight bits
            // wide it wraps from 255 to 0, which keeps the offset inside the 768 bytes.
            const std::uint8_t v = dac_[dac_read_index_ * 3u + dac_component_];
            if (++dac_component_ == 3) {
                dac_component_ = 0;
                ++dac_read_index_;
            }
            return v;
        }
        case FEATURE_CONTROL_READ:
            return feature_control_;
        case MISC_OUTPUT_READ:
            return misc_output_;
        case GRAPHICS_INDEX:
            return graphics_index_;
        case GRAPHICS_DATA:
            return graphics_index_ < GRAPHICS_REGISTERS ? graphics_[graphics_index_] : 0xFF;
        default:
            return 0xFF;
    }
}

void Vga::write_port(std::uint16_t port, std::uint8_t value) {
    if (!decodes(port)) return;
    switch (port) {
        case CRTC_INDEX_MONO:
        case CRTC_INDEX_COLOUR:
            crtc_index_ = value;
            break;
        case CRTC_DATA_MONO:
        case CRTC_DATA_COLOUR:
            if (crtc_index_ >= CRTC_REGISTERS) break;
            // The protect bit locks the horizontal and vertical timing registers 0-7,
            // all but the line compare bit of the overflow register.
            if (crtc_index_ <= CRTC_OVERFLOW && (crtc_[CRTC_RETRACE_END] & CRTC_PROTECT)) {
                if (crtc_index_ == CRTC_OVERFLOW) {
                    crtc_[CRTC_OVERFLOW] = static_cast<std::uint8_t>(
                        without_bits(crtc_[CRTC_OVERFLOW], CRTC_OVERFLOW_LINE_COMPARE_8) |
                        (value & CRTC_OVERFLOW_LINE_COMPARE_8));
                }
                break;
            }
            crtc_[crtc_index_] = value;
            break;
        case INPUT_STATUS_1_MONO:
        case INPUT_STATUS_1_COLOUR:
            // This address reads as input status 1 but writes to feature control, which is read
            // back at 0x3CA.
            feature_control_ = value;
            break;
        case ATTRIBUTE_ADDRESS:
            // One port takes index and data in turn. The flip-flop changes after each write, even
            // when the register is locked or out of range, so the pairing is kept.
            if (!attribute_data_next_) {
                attribute_index_ = value & (ATTRIBUTE_PAS | ATTRIBUTE_INDEX_MASK);
            } else {
                const std::uint8_t index = attribute_index_ & ATTRIBUTE_INDEX_MASK;
                // Palette registers are locked while the display reads them.
                const bool locked = index < PALETTE_REGISTERS && (attribute_index_ & ATTRIBUTE_PAS);
                if (index < ATTRIBUTE_REGISTERS && !locked) attribute_[index] = value;
            }
            attribute_data_next_ = !attribute_data_next_;
            break;
        case MISC_OUTPUT_WRITE:
            misc_output_ = value;
            break;
        case SEQUENCER_INDEX:
            // Three bits can select 8 registers but 5 exist, hence the range checks at the data
            // port.
            sequencer_index_ = value & 0x07;
            break;
        case SEQUENCER_DATA:
            if (sequencer_index_ < SEQUENCER_REGISTERS) sequencer_[sequencer_index_] = value;
            break;
        case PEL_MASK:
            pel_mask_ = value;
            break;
        case DAC_READ_INDEX:
            // Both index ports restart the shared component counter, so a half-finished colour is
            // abandoned when software selects a new entry.
            dac_read_index_ = value;
            dac_component_ = 0;
            dac_reading_ = true;
            break;
        case DAC_WRITE_INDEX:
            dac_write_index_ = value;
            dac_component_ = 0;
            dac_reading_ = false;
            break;
        case DAC_DATA:
            dac_[dac_write_index_ * 3u + dac_component_] = value & 0x3F;
            if (++dac_component_ == 3) {
                dac_component_ = 0;
                ++dac_write_index_;
            }
            break;
        case GRAPHICS_INDEX:
            graphics_index_ = value & 0x0F;
            break;
        case GRAPHICS_DATA:
            if (graphics_index_ < GRAPHICS_REGISTERS) graphics_[graphics_index_] = value;
            break;
        default:
            break;
    }
}

// Two indexes beyond the array expose the attribute controller's state without disturbing the
// flip-flop, unlike a read of input status 1.
std::uint8_t Vga::crtc_register(std::uint8_t index) const {
    if (index < CRTC_REGISTERS) return crtc_[index];
    if (index == CRTC_ATTRIBUTE_FLIP_FLOP) return attribute_data_next_ ? 0x80 : 0x00;
    if (index == CRTC_ATTRIBUTE_INDEX) return attribute_index_;
    return 0xFF;
}

std::uint8_t Vga::attribute_register(std::uint8_t index) const {
    return index < ATTRIBUTE_REGISTERS ? attribute_[index] : 0x00;
}

std::array<std::uint8_t, 3> Vga::dac_entry(std::uint8_t index) const {
    return {dac_[index * 3u], dac_[index * 3u + 1], dac_[index * 3u + 2]};
}

bool Vga::blink_enabled() const {
    return (attribute_[ATTRIBUTE_MODE_CONTROL] & ATTRIBUTE_BLINK) != 0;
}

bool Vga::cursor_visible() const {
    if (!present()) return false;
    const std::uint8_t start = crtc_[CRTC_CURSOR_START];
    // A start line below the character cell hides the cursor as well as the off bit.
    return (start & CRTC_CURSOR_OFF) == 0 && (start & 0x1F) <= (crtc_[CRTC_MAX_SCAN_LINE] & 0x1F);
}

std::uint16_t Vga::cursor_location() const {
    return static_cast<std::uint16_t>(crtc_[CRTC_CURSOR_HIGH] << 8 | crtc_[CRTC_CURSOR_LOW]);
}

// --- the screen ---

// What the display shows: memory from the start address on, one row every offset
// register's worth of words, as many characters as the horizontal display end allows.
std::array<std::uint16_t, 2000> Vga::text_cells() const {
    std::array<std::uint16_t, 2000> cells{};
    if (!present()) return cells;
    // The start address counts character cells of two bytes, not bytes.
    const std::uint32_t start = crtc_[CRTC_START_HIGH] << 8 | crtc_[CRTC_START_LOW];
    const std::uint32_t stride = crtc_[CRTC_OFFSET] * 2u;
    // Capping at 80 stops a wide mode from spilling into the next row of the result; cells right
    // of a narrower display stay zero.
    const std::uint32_t shown =
        std::min<std::uint32_t>(crtc_[CRTC_HORIZONTAL_DISPLAY_END] + 1u, 80);
    const Window window = memory_window(graphics_[GRAPHICS_MISC]);
    const std::uint32_t base = window.offset;
    const std::uint32_t mask = window.size - 1;
    for (std::uint32_t row = 0; row < 25; ++row) {
        for (std::uint32_t column = 0; column < shown; ++column) {
            // Addresses wrap inside the selected window. With start 0, stride 80 and the colour
            // window, row 1 column 2 is at 0x18000 + 164, and cell 0x4000 wraps to 0x18000. The
            // offset is even, so the attribute byte after it is inside the window too.
            const std::uint32_t at = base + (((start + row * stride + column) * 2) & mask);
            cells[row * 80 + column] =
                static_cast<std::uint16_t>(memory_[at] | memory_[at + 1] << 8);
        }
    }
    return cells;
}

std::vector<std::string> Vga::screen_lines() const {
    const auto cells = text_cells();
    std::vector<std::string> lines(25);
    for (std::size_t row = 0; row < 25; ++row) {
        for (std::size_t column = 0; column < 80; ++column) {
            lines[row] += cp437_to_utf8(low_byte(cells[row * 80 + column]));
        }
    }
    return lines;
}

// The handlers capture this, so the adapter must stay at its address while the ports are in use.
void Vga::install_ports(IoPorts& ports) {
    ports.install(
        0x3B0, 0x3DF, "VGA", [this](std::uint16_t port) { return read_port(port); },
        [this](std::uint16_t port, std::uint8_t value) { write_port(port, value); });
}

}  // namespace kerfly::sim
