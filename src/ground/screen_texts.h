// The fixed texts of the status screen: banner lines, the three final boxes, the phase
// checklist and the status-line titles. Leading and trailing blanks are part of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ground/screen_records.h"

namespace kerfly {

constexpr ScreenLine PRODUCT_LINE = {0, 0, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR | LINE_CENTRE,
                                     "VantrelKerfly Utility 4.0 Release 1.82"};
constexpr ScreenLine BANNER_LINE = {0, 1, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR | LINE_CENTRE,
                                    "BIOS flash memory update utility"};
constexpr ScreenLine EMPTY_STATUS_LINE = {0, STATUS_ROW, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR, ""};

constexpr TextWindow RESTART_BOX = {
    .column = 15,
    .row = 2,
    .width = 50,
    .height = 7,
    .attribute = ATTRIBUTE_WHITE_ON_GREEN,
    .flags = FRAME_SINGLE | WINDOW_SHADOW,
    .lines = {" VantrelKerfly Status ", "", "  Flash memory has been successfully programmed", "",
              "       PRESS ANY KEY TO RESTART THE SYSTEM",
              "          If the system does not restart", "           TURN THE POWER OFF, THEN ON",
              ""}};
constexpr TextWindow EXIT_BOX = {
    .column = 15,
    .row = 2,
    .width = 50,
    .height = 5,
    .attribute = ATTRIBUTE_WHITE_ON_GREEN,
    .flags = FRAME_SINGLE | WINDOW_SHADOW,
    .lines = {" VantrelKerfly Status ", "", "  Flash memory has been successfully programmed", "",
              "              PRESS ANY KEY TO EXIT", ""}};
constexpr TextWindow READOUT_BOX = {
    .column = 15,
    .row = 2,
    .width = 46,
    .height = 5,
    .attribute = ATTRIBUTE_WHITE_ON_GREEN,
    .flags = FRAME_SINGLE | WINDOW_SHADOW,
    .lines = {" VantrelKerfly Status ", "", "  Flash memory has been written to a file", "",
              "          PRESS ANY KEY TO EXIT", ""}};

// Placed by auto-centring. Its lines are the console's own modifiable buffers, filled
// from the table below.
constexpr TextWindow CHECKLIST_WINDOW = {
    .width = 60,
    .height = 16,
    .attribute = ATTRIBUTE_WHITE_ON_BLUE,
    .flags = FRAME_DOUBLE | WINDOW_SHADOW | WINDOW_AUTO_CENTRE};

struct ChecklistLineText {
    std::string_view text;  // without the trailing blanks
    std::uint16_t length;   // the line's room; blanks fill it after the text
};

constexpr std::size_t CHECKLIST_LINE_COUNT = 17;
constexpr std::array<ChecklistLineText, CHECKLIST_LINE_COUNT> CHECKLIST_LINE_TEXTS = {{
    {" Performing the following function ", 35},
    {"", 0},
    {"     \x10 Load initialization file", 58},
    {"       Backup system BIOS ROM", 58},
    {"       Load BIOS ROM image", 58},
    {"       Identify flash memory type", 49},  // room for "Identify flash part = " and a name
    {"       Flash memory block:", 44},
    {"         Save block", 44},
    {"         Restore block", 44},
    {"         Zero out block", 44},
    {"         Erase block", 44},
    {"         Program block", 44},
    {"         Verify block", 44},
    {"       Flash programming complete", 33},
    {"", 0},
    {"", 0},
    {"", 0},
}};

constexpr std::size_t checklist_storage_bytes() {
    std::size_t total = 0;
    for (const ChecklistLineText& line : CHECKLIST_LINE_TEXTS) {
        if (line.text.size() > line.length) return 0;  // makes the array below ill-formed
        total += line.length + 1u;
    }
    return total;
}
constexpr std::size_t CHECKLIST_STORAGE_BYTES = checklist_storage_bytes();
static_assert(CHECKLIST_STORAGE_BYTES > 0, "a checklist text is longer than its line");

// Where each line's buffer starts in the console's checklist storage.
constexpr std::size_t checklist_line_offset(std::size_t index) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) offset += CHECKLIST_LINE_TEXTS[i].length + 1u;
    return offset;
}

// Status-line titles: row 24, left, clearing up to the time line.
constexpr ScreenLine status_title(const char* text) {
    return {0, STATUS_ROW, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR, text};
}
constexpr ScreenLine TITLE_LOADING_PLATFORM = status_title("Loading platform initialization file");
constexpr ScreenLine TITLE_IDENTIFYING = status_title("Identifying flash memory part type");
constexpr ScreenLine TITLE_BACKING_UP = status_title("Backing up system BIOS ROM to file");
constexpr ScreenLine TITLE_LOADING_IMAGE_FILE = status_title("Loading BIOS ROM image file");
constexpr ScreenLine TITLE_LOADING_IMAGE_SYSTEM =
    status_title("Loading BIOS ROM image from system");
constexpr ScreenLine TITLE_VERIFYING_CHECKSUM = status_title("Verifying BIOS ROM image checksum");
constexpr ScreenLine TITLE_PLATFORM_INIT = status_title("Performing platform initialization");
constexpr ScreenLine TITLE_READY_TO_RESTART = status_title("Ready to restart the system");
constexpr ScreenLine TITLE_READY_TO_EXIT = status_title("Ready to exit");
constexpr ScreenLine TITLE_SAVED_TO_FILE =
    status_title("BIOS in flash memory is saved to a file.  Ready to exit");

}  // namespace kerfly
