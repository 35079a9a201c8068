// Program-wide values of the text-mode console.
#pragma once

#include <array>
#include <cstdint>

#include "ground/pc_ports.h"
#include "ground/screen_records.h"
#include "ground/screen_texts.h"

namespace kerfly {

constexpr std::uint16_t TEXT_SEGMENT_COLOUR = 0xB800;
constexpr std::uint16_t TEXT_SEGMENT_MONOCHROME = 0xB000;

constexpr std::size_t WINDOW_STACK_SIZE = 16;
// The longest progress line of a window that fits the screen.
constexpr std::size_t PROGRESS_TEXT_CAPACITY = SCREEN_COLUMNS;

struct ConsoleState {
    ConsoleState();
    // The checklist's lines point into this record's own buffers.
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;

    // Chosen by detect_video; the colour pair until then.
    std::uint16_t text_segment = TEXT_SEGMENT_COLOUR;
    std::uint16_t crtc_port = CRTC_PORT_COLOUR;

    // Open windows, bottom first; nullptr in the slots above the top one.
    std::array<TextWindow*, WINDOW_STACK_SIZE> window_stack{};

    ScreenLine product_line = PRODUCT_LINE;
    ScreenLine banner_line = BANNER_LINE;
    ScreenLine empty_status_line = EMPTY_STATUS_LINE;

    // The checklist lines' buffers, one after the other, each its length plus the NUL
    // (offsets from checklist_line_offset).
    std::array<char, CHECKLIST_STORAGE_BYTES> checklist_text{};
    TextWindow checklist_window = CHECKLIST_WINDOW;
    TextWindow restart_box = RESTART_BOX;
    TextWindow exit_box = EXIT_BOX;
    TextWindow readout_box = READOUT_BOX;
    // Where show_progress builds the line it hangs into its window.
    std::array<char, PROGRESS_TEXT_CAPACITY + 1> progress_text{};

    // Index of the current phase's checklist line.
    std::uint16_t checklist_index = 0;
    // Seconds of the last checkpoint's clock read; 0xFF before the first one.
    std::uint8_t last_seconds = 0xFF;
};

}  // namespace kerfly
