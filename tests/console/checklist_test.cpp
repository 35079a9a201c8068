// The phase checklist: progress bars on line 15 and the protocol steps the phases use
// (marks, labels, the current line, redraws while the screen is up).
#include "console/checklist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/checkpoint.h"
#include "console/screen.h"
#include "console/screen_cells.h"
#include "ground/screen_texts.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::cell_at;
using testing::TestMachine;

// Row 18 is checklist line 15; its text starts two cells into the frame, at column 10.
constexpr int PROGRESS_ROW = 18;

// The characters (code page 437 bytes) of a row from first to last column.
std::string row_bytes(sim::Machine& machine, int row, int first, int last) {
    std::string bytes;
    for (int column = first; column <= last; ++column) {
        bytes += static_cast<char>(cell_at(machine, column, row) & 0xFF);
    }
    return bytes;
}

struct Checklist : ::testing::Test {
    Checklist() { setup_status_screen(p); }
    TestMachine t;
    Program& p = t.program;
    TextWindow& window = p.console.checklist_window;
};

TEST_F(Checklist, progress_line_in_16_bit_arithmetic) {
    const std::string long_label(70, 'X');
    const struct {
        const char* label;
        std::uint16_t done;
        std::uint16_t total;
        std::string text;
        int full;
        int light;
    } cases[] = {
        {"Read in", 5, 10, "50% Read in ", 23, 23},
        {"Read in", 0, 7, " 0% Read in ", 0, 46},
        {"Read in", 7, 7, "99% Read in ", 46, 0},
        {"Read in", 12, 10, "99% Read in ", 46, 0},
        // 100000 and 46000 keep their low 16 bits: 34464 / 2000 is 17.
        {"Read in", 1000, 2000, "17% Read in ", 23, 23},
        {"Backed up", 0, 0, "99% Backed up ", 44, 0},
        {long_label.c_str(), 5, 10, ("50% " + long_label).substr(0, 58), 0, 0},
    };
    for (const auto& c : cases) {
        show_progress(p, window, c.label, c.done, c.total);
        const std::string expected =
            c.text + std::string(c.full, '\xDB') + std::string(c.light, '\xB0');
        ASSERT_EQ(expected.size(), 58u);
        EXPECT_EQ(std::string(window.lines[15]), expected) << c.done << "/" << c.total;
        EXPECT_EQ(row_bytes(t.machine, PROGRESS_ROW, 10, 67), expected) << c.done << "/" << c.total;
        EXPECT_EQ(cell_at(t.machine, 68, PROGRESS_ROW), 0x1F20);
        EXPECT_EQ(cell_at(t.machine, 69, PROGRESS_ROW), 0x1FBA);
    }
}

TEST_F(Checklist, end_progress_empties_the_line) {
    show_progress(p, window, "Read in", 5, 10);
    end_progress(p, window);
    EXPECT_STREQ(window.lines[15], "");
    EXPECT_EQ(row_bytes(t.machine, PROGRESS_ROW, 9, 68), std::string(60, ' '));
}

TEST(ChecklistWithoutScreen, progress_neither_changes_the_line_nor_draws) {
    TestMachine t;
    TextWindow& window = t.program.console.checklist_window;
    const char* line = window.lines[15];
    const auto before = t.machine.vga().text_cells();
    show_progress(t.program, window, "Read in", 5, 10);
    end_progress(t.program, window);
    redraw_checklist(t.program);
    EXPECT_EQ(window.lines[15], line);
    EXPECT_EQ(t.machine.vga().text_cells(), before);
}

// Platform module loaded with a label, backup skipped, image file loading.
TEST_F(Checklist, marks_and_labels_show_at_the_next_redraw) {
    p.console.checklist_index = CHECKLIST_LINE_PLATFORM;
    set_checklist_mark(p, MARK_DONE);
    copy_checklist_label(p, PLATFORM_LABEL_POSITION, "(ABCDEFGH.BIN)");
    EXPECT_EQ(row_bytes(t.machine, 5, 10, 67),
              std::string("     \x10 Load initialization file") + std::string(27, ' '));
    redraw_checklist(p);
    EXPECT_EQ(
        row_bytes(t.machine, 5, 10, 67),
        std::string("     \xFB Load initialization file (ABCDEFGH.BIN)") + std::string(12, ' '));

    advance_checklist(p);
    set_checklist_mark(p, MARK_SKIPPED);
    advance_checklist(p);
    set_checklist_mark(p, MARK_ARROW);
    copy_checklist_label(p, IMAGE_LABEL_POSITION, "(NEWBIOS.ROM)");
    redraw_checklist(p);
    EXPECT_EQ(p.console.checklist_index, CHECKLIST_LINE_IMAGE);
    EXPECT_EQ(row_bytes(t.machine, 6, 10, 40), "     . Backup system BIOS ROM  ");
    EXPECT_EQ(row_bytes(t.machine, 7, 10, 50),
              std::string("     \x10 Load BIOS ROM image (NEWBIOS.ROM)") + " ");
}

TEST(ChecklistLines, labels_and_characters_stay_inside_each_line) {
    TestMachine t;
    Program& p = t.program;
    p.console.checklist_index = CHECKLIST_LINE_PLATFORM;
    const std::string label(40, 'L');
    copy_checklist_label(p, PLATFORM_LABEL_POSITION, label.c_str());
    EXPECT_EQ(std::strlen(checklist_line(p.console, CHECKLIST_LINE_PLATFORM)), 58u);

    // The block grid of lines 6 to 12 ends at character 43 of their 44.
    set_checklist_character(p.console, CHECKLIST_LINE_VERIFY, BLOCK_GRID_POSITION + 15, 'F');
    set_checklist_character(p.console, CHECKLIST_LINE_VERIFY, 44, 'X');
    const std::string verify = checklist_line(p.console, CHECKLIST_LINE_VERIFY);
    EXPECT_EQ(verify.size(), 44u);
    EXPECT_EQ(verify.back(), 'F');

    // Lines without room for a mark keep their empty text.
    p.console.checklist_index = 14;
    set_checklist_mark(p, MARK_ARROW);
    copy_checklist_label(p, 2, "label");
    EXPECT_STREQ(checklist_line(p.console, 14), "");
    p.console.checklist_index = 40;
    set_checklist_mark(p, MARK_ARROW);  // past the list: nothing to mark
    EXPECT_EQ(checklist_line(p.console, 40), nullptr);
}

// The screen a failed image load leaves: checklist part done, a progress bar, the status
// title and time line, and an error box shaped like run control's over all of it.
TEST_F(Checklist, error_box_over_a_checklist_in_progress) {
    p.console.checklist_index = CHECKLIST_LINE_PLATFORM;
    set_checklist_mark(p, MARK_DONE);
    copy_checklist_label(p, PLATFORM_LABEL_POSITION, "(PLATFORM.BIN)");
    advance_checklist(p);
    set_checklist_mark(p, MARK_SKIPPED);
    advance_checklist(p);
    set_checklist_mark(p, MARK_ARROW);
    copy_checklist_label(p, IMAGE_LABEL_POSITION, "(BIOS.ROM)");
    redraw_checklist(p);
    put_line(p, TITLE_LOADING_IMAGE_FILE);
    post_checkpoint(p, CHECKPOINT_IMAGE_PIECE);
    show_progress(p, window, "Read in", 3, 8);

    TextWindow error_box{0,
                         0,
                         34,
                         4,
                         0x4F,
                         FRAME_SINGLE | WINDOW_SHADOW | WINDOW_CENTRE_LINES | WINDOW_AUTO_CENTRE,
                         {" VantrelKerfly Error ", "", "File Open failed on PLATFORM.BIN", "",
                          "PRESS ANY KEY TO EXIT"}};
    open_window(p, error_box);

    EXPECT_EQ(row_bytes(t.machine, 9, 21, 57), "\xDA" + std::string(6, '\xC4') +
                                                   " VantrelKerfly Error " +
                                                   std::string(7, '\xC4') + "\xBF ");
    EXPECT_EQ(row_bytes(t.machine, 11, 21, 57), "\xB3 File Open failed on PLATFORM.BIN \xB3\xDB");
    EXPECT_EQ(row_bytes(t.machine, 13, 21, 57), "\xB3      PRESS ANY KEY TO EXIT       \xB3\xDB");
    EXPECT_EQ(cell_at(t.machine, 57, 11), 0x10DB);  // shadow over the checklist's blue
    EXPECT_EQ(row_bytes(t.machine, 15, 22, 57), std::string(36, '\xDF'));
    EXPECT_EQ(
        row_bytes(t.machine, 5, 10, 67),
        std::string("     \xFB Load initialization file (PLATFORM.BIN)") + std::string(12, ' '));
    EXPECT_EQ(row_bytes(t.machine, 7, 10, 67),
              std::string("     \x10 Load BIOS ROM image (BIOS.ROM)") + std::string(21, ' '));
    EXPECT_EQ(row_bytes(t.machine, PROGRESS_ROW, 10, 31),
              "37% Read in \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB");
    EXPECT_EQ(t.machine.vga().screen_lines()[24],
              "Loading BIOS ROM image file" + std::string(41, ' ') + "08:00:00( B)");
}

}  // namespace
}  // namespace kerfly
