#include "ground/console_state.h"

#include <algorithm>

namespace kerfly {

ConsoleState::ConsoleState() {
    for (std::size_t i = 0; i < CHECKLIST_LINE_COUNT; ++i) {
        const ChecklistLineText& line = CHECKLIST_LINE_TEXTS[i];
        char* buffer = checklist_text.data() + checklist_line_offset(i);
        std::fill_n(buffer, line.length, ' ');
        std::copy(line.text.begin(), line.text.end(), buffer);
        buffer[line.length] = '\0';
        checklist_window.lines[i] = buffer;
    }
}

}  // namespace kerfly
