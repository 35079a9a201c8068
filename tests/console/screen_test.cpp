// The status screen: detection, lines, framed windows with shadows, and the window
// stack, read back from the simulated display's text buffer.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen_cells.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::cell_at;
using testing::cells_of_row;
using testing::repeated;
using testing::TestMachine;

constexpr std::uint16_t DESKTOP = 0x8820;

sim::MachineConfig with_video(sim::VideoAdapter adapter) {
    sim::MachineConfig config;
    config.video = adapter;
    return config;
}

TEST(DetectVideo, chooses_text_buffer_and_crtc_port_by_the_adapter) {
    const struct {
        sim::VideoAdapter adapter;
        bool found;
        std::uint16_t segment;
        std::uint16_t crtc_port;
    } cases[] = {
        {sim::VideoAdapter::colour, true, 0xB800, 0x3D4},
        {sim::VideoAdapter::monochrome, true, 0xB000, 0x3B4},
        {sim::VideoAdapter::none, false, 0xB800, 0x3D4},
    };
    for (const auto& c : cases) {
        TestMachine t(with_video(c.adapter));
        EXPECT_EQ(detect_video(t.program), c.found);
        EXPECT_EQ(t.program.console.text_segment, c.segment);
        EXPECT_EQ(t.program.console.crtc_port, c.crtc_port);
        if (c.found) {
            EXPECT_FALSE(t.machine.vga().blink_enabled());
        }
    }
}

TEST(DetectVideo, under_p_leaves_the_mode_and_the_screen_as_they_were) {
    for (const bool quiet : {false, true}) {
        TestMachine t;
        put_cell(t.program, 3, 7, 0x4E, 'K');
        if (quiet) t.program.run.options |= OPT_P;
        ASSERT_TRUE(detect_video(t.program));
        EXPECT_EQ(cell_at(t.machine, 3, 7), quiet ? 0x4E4B : 0x0720) << quiet;
    }
}

TEST(StatusScreen, shows_banners_desktop_and_centred_checklist_without_a_cursor) {
    TestMachine t;
    Program& p = t.program;
    ASSERT_TRUE(setup_status_screen(p));
    EXPECT_EQ(p.run.state & (RS_VIDEO | RS_SCREEN), RS_VIDEO | RS_SCREEN);
    EXPECT_EQ(t.machine.vga().crtc_register(0x0A), 0x10);
    EXPECT_FALSE(t.machine.vga().cursor_visible());

    const std::vector<std::string> lines = t.machine.vga().screen_lines();
    EXPECT_EQ(lines[0],
              repeated(" ", 21) + "VantrelKerfly Utility 4.0 Release 1.82" + repeated(" ", 21));
    EXPECT_EQ(lines[1], repeated(" ", 24) + "BIOS flash memory update utility" + repeated(" ", 24));
    EXPECT_EQ(lines[3], repeated(" ", 8) + "╔" + repeated("═", 12) +
                            " Performing the following function " + repeated("═", 13) + "╗" +
                            repeated(" ", 10));
    EXPECT_EQ(lines[5], repeated(" ", 8) + "║ " + "     ► Load initialization file" +
                            repeated(" ", 27) + " ║█" + repeated(" ", 9));
    EXPECT_EQ(lines[16], repeated(" ", 8) + "║ " + "       Flash programming complete" +
                             repeated(" ", 26) + "║█" + repeated(" ", 9));
    EXPECT_EQ(lines[20], repeated(" ", 8) + "╚" + repeated("═", 60) + "╝█" + repeated(" ", 9));
    EXPECT_EQ(lines[21], repeated(" ", 9) + repeated("▀", 62) + repeated(" ", 9));
    EXPECT_EQ(lines[24], repeated(" ", 80));
    EXPECT_EQ(cell_at(t.machine, 0, 0), 0x1F20);
    EXPECT_EQ(cell_at(t.machine, 0, 24), 0x1F20);
    EXPECT_EQ(cell_at(t.machine, 0, 12), DESKTOP);
    EXPECT_EQ(cell_at(t.machine, 70, 12), 0x80DB);  // shadow over the desktop
}

TEST(StatusScreen, needs_a_display) {
    TestMachine t(with_video(sim::VideoAdapter::none));
    EXPECT_FALSE(setup_status_screen(t.program));
    EXPECT_EQ(t.program.run.state & (RS_VIDEO | RS_SCREEN), 0u);
}

TEST(ClearScreen, blanks_every_cell_only_with_a_display) {
    for (const bool video : {false, true}) {
        TestMachine t;
        fill_desktop(t.program, 0x88);
        if (video) t.program.run.state |= RS_VIDEO;
        clear_screen(t.program);
        EXPECT_EQ(cell_at(t.machine, 40, 12), video ? 0x0720 : DESKTOP);
        EXPECT_EQ(cell_at(t.machine, 79, 24), 0x0720);  // row 24 is no desktop
    }
}

// A 3 x 2 window with a single frame and a shadow, over the desktop.
struct SmallWindow : ::testing::Test {
    SmallWindow() { fill_desktop(t.program, 0x88); }
    TestMachine t;
    TextWindow window{10, 5, 3, 2, 0x2F, FRAME_SINGLE | WINDOW_SHADOW, {"T", "ab"}};
};

TEST_F(SmallWindow, frame_lines_and_shadow_cells) {
    draw_window(t.program, window);
    const std::uint16_t R = 0x80DB, B = 0x80DF, D = DESKTOP;
    const std::vector<std::vector<std::uint16_t>> expected = {
        {D, D, D, D, D, D, D, D},
        {D, 0x2FDA, 0x2FC4, 0x2F54, 0x2FC4, 0x2FBF, D, D},
        {D, 0x2FB3, 0x2F20, 0x2F61, 0x2F62, 0x2FB3, R, D},
        {D, 0x2FB3, 0x2F20, 0x2F20, 0x2F20, 0x2FB3, R, D},
        {D, 0x2FC0, 0x2FC4, 0x2FC4, 0x2FC4, 0x2FD9, R, D},
        {D, D, B, B, B, B, B, D},
        {D, D, D, D, D, D, D, D},
    };
    for (int row = 3; row <= 9; ++row) {
        EXPECT_EQ(cells_of_row(t.machine, row, 8, 15), expected[row - 3]) << "row " << row;
    }
}

TEST_F(SmallWindow, centred_title_longer_than_the_window_shows_its_first_letter_on_the_corner) {
    window.lines[0] = "ABCDEFGHIJ";
    draw_window(t.program, window);
    EXPECT_EQ(cells_of_row(t.machine, 4, 9, 13),
              (std::vector<std::uint16_t>{0x2FDA, 0x2FC4, 0x2FC4, 0x2FC4, 0x2F41}));
}

TEST_F(SmallWindow, right_aligned_and_centred_lines) {
    window.width = 6;  // drawn cells 0 to 7
    window.lines = {"", "ab"};
    const struct {
        std::uint16_t flag;
        int first_column;
    } cases[] = {{0, 11}, {WINDOW_ALIGN_RIGHT, 13}, {WINDOW_CENTRE_LINES, 12}};
    for (const auto& c : cases) {
        window.flags = FRAME_SINGLE | c.flag;
        draw_window(t.program, window);
        EXPECT_EQ(cell_at(t.machine, c.first_column, 5), 0x2F61) << c.flag;
        EXPECT_EQ(cell_at(t.machine, c.first_column + 1, 5), 0x2F62) << c.flag;
    }
}

TEST(AutoCentre, puts_the_checklist_interior_at_columns_9_to_68_rows_4_to_19) {
    TestMachine t;
    TextWindow& w = t.program.console.checklist_window;
    w.column = 0;
    w.row = 0;
    draw_window(t.program, w);
    EXPECT_EQ(w.column, 9);
    EXPECT_EQ(w.row, 4);
    EXPECT_EQ(cell_at(t.machine, 8, 3), 0x1FC9);
    EXPECT_EQ(cell_at(t.machine, 69, 3), 0x1FBB);
    EXPECT_EQ(cell_at(t.machine, 8, 20), 0x1FC8);
    EXPECT_EQ(cell_at(t.machine, 69, 20), 0x1FBC);
    EXPECT_EQ(cell_at(t.machine, 68, 19), 0x1F20);
    EXPECT_EQ(cell_at(t.machine, 9, 4), 0x1F20);
}

struct WindowStack : ::testing::Test {
    WindowStack() { fill_desktop(t.program, 0x88); }
    std::vector<TextWindow*> open() const {
        std::vector<TextWindow*> windows;
        for (TextWindow* w : t.program.console.window_stack) {
            if (w) windows.push_back(w);
        }
        return windows;
    }
    TestMachine t;
    TextWindow a{10, 5, 3, 2, 0x2F, FRAME_SINGLE | WINDOW_SHADOW, {}};
    TextWindow b{12, 6, 3, 2, 0x4F, FRAME_SINGLE | WINDOW_SHADOW, {}};
};

TEST_F(WindowStack, reopening_an_open_window_brings_it_to_the_top) {
    open_window(t.program, a);
    open_window(t.program, b);
    EXPECT_EQ(cell_at(t.machine, 12, 6), 0x4F20);
    open_window(t.program, a);
    EXPECT_EQ(open(), (std::vector<TextWindow*>{&b, &a}));
    EXPECT_EQ(cell_at(t.machine, 12, 6), 0x2F20);
    EXPECT_EQ(cell_at(t.machine, 14, 6), 0x40DB);  // a's shadow over b's red
    EXPECT_EQ(cell_at(t.machine, 15, 8), 0x4FD9);  // b still drawn where a is not
}

TEST_F(WindowStack, closing_erases_to_the_desktop_and_redraws_the_rest) {
    open_window(t.program, b);
    const auto with_b = t.machine.vga().text_cells();
    open_window(t.program, a);
    close_window(t.program, a);
    EXPECT_EQ(open(), (std::vector<TextWindow*>{&b}));
    const auto cells = t.machine.vga().text_cells();
    for (int row = 3; row <= 9; ++row) {
        for (int column = 8; column <= 16; ++column) {
            const std::size_t i = static_cast<std::size_t>(row * 80 + column);
            if (with_b[i] != DESKTOP) {
                EXPECT_EQ(cells[i], with_b[i]) << column << "," << row;
            } else {
                // Erased: frame characters in dark grey on dark grey, shadows blank.
                EXPECT_TRUE(cells[i] >> 8 == 0x88 || cells[i] == 0x8020) << column << "," << row;
            }
        }
    }
}

TEST_F(WindowStack, closing_a_window_that_is_not_open_changes_nothing) {
    open_window(t.program, b);
    const auto before = t.machine.vga().text_cells();
    close_window(t.program, a);
    EXPECT_EQ(t.machine.vga().text_cells(), before);
    EXPECT_EQ(open(), (std::vector<TextWindow*>{&b}));
}

TEST_F(WindowStack, a_seventeenth_window_replaces_the_topmost) {
    std::vector<TextWindow> windows(17);
    for (std::uint16_t i = 0; i < 17; ++i) {
        windows[i] = {static_cast<std::uint16_t>(2 + 4 * i), 3, 2, 1, 0x1F, FRAME_SINGLE, {}};
        open_window(t.program, windows[i]);
    }
    const auto stack = open();
    ASSERT_EQ(stack.size(), 16u);
    EXPECT_EQ(stack[14], &windows[14]);
    EXPECT_EQ(stack[15], &windows[16]);

    const auto before = t.machine.vga().text_cells();
    close_window(t.program, windows[15]);  // dropped from the stack: not open any more
    EXPECT_EQ(t.machine.vga().text_cells(), before);
    close_window(t.program, windows[16]);
    EXPECT_EQ(open().size(), 15u);
    EXPECT_EQ(t.program.console.window_stack[15], nullptr);
    EXPECT_EQ(cell_at(t.machine, 1 + 4 * 16, 2), 0x88DA);  // erased corner
}

TEST(PutLine, writes_at_most_the_80_columns_of_its_row) {
    const std::string long_text = repeated("0123456789", 10);
    const struct {
        std::uint16_t column;
        std::uint16_t flags;
        int first_column;
    } cases[] = {
        {0, LINE_CLEAR, 0},
        {5, LINE_CLEAR | LINE_CENTRE, 0},
        {5, LINE_CLEAR | LINE_RIGHT, 0},
    };
    for (const auto& c : cases) {
        TestMachine t;
        put_line(t.program, c.column, 2, 0x1F, c.flags, long_text.c_str());
        const std::vector<std::string> lines = t.machine.vga().screen_lines();
        EXPECT_EQ(lines[2], long_text.substr(0, 80)) << c.flags;
        EXPECT_EQ(cell_at(t.machine, 0, 3), 0x0720) << c.flags;
    }
}

TEST(PutLine, a_column_past_the_row_writes_only_the_last_cell) {
    TestMachine t;
    put_line(t.program, 200, 2, 0x1F, LINE_CLEAR, "XYZ");
    EXPECT_EQ(t.machine.vga().screen_lines()[2], repeated(" ", 79) + "X");
    EXPECT_EQ(cell_at(t.machine, 78, 2), 0x1F20);
    EXPECT_EQ(cell_at(t.machine, 0, 3), 0x0720);
}

TEST(PutLine, centres_and_clears_the_rest_of_the_row) {
    TestMachine t;
    put_line(t.program, 0, 2, 0x2F, LINE_CLEAR | LINE_CENTRE, "abcd");
    put_line(t.program, 0, 3, 0x2F, LINE_RIGHT, "abcd");
    EXPECT_EQ(t.machine.vga().screen_lines()[2], repeated(" ", 38) + "abcd" + repeated(" ", 38));
    EXPECT_EQ(cell_at(t.machine, 0, 2), 0x2F20);
    EXPECT_EQ(cell_at(t.machine, 79, 2), 0x2F20);
    EXPECT_EQ(cell_at(t.machine, 76, 3), 0x2F61);
    EXPECT_EQ(cell_at(t.machine, 75, 3), 0x0720);  // no clear: left alone
}

TEST(PutLine, clearing_the_status_row_keeps_the_time_line) {
    TestMachine t;
    put_line(t.program, 68, 24, 0x1F, 0, "08:00:00(1E)");
    put_line(t.program, 0, 24, 0x4F, LINE_CLEAR, "Ready to exit");
    EXPECT_EQ(t.machine.vga().screen_lines()[24],
              "Ready to exit" + repeated(" ", 55) + "08:00:00(1E)");
    EXPECT_EQ(cell_at(t.machine, 67, 24), 0x4F20);
    EXPECT_EQ(cell_at(t.machine, 68, 24), 0x1F30);
}

}  // namespace
}  // namespace kerfly
