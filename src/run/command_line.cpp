#include "run/command_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/checkpoint.h"
#include "console/key_wait.h"
#include "flash/device_list.h"
#include "ground/program.h"
#include "ground/switch_text.h"
#include "image/dmi_switches.h"
#include "machine/dos_file.h"
#include "machine/services.h"
#include "run/usage.h"

namespace kerfly {

namespace {

constexpr std::uint8_t EXIT_CODE_DEVICE_LIST = 255;

constexpr const char* MESSAGE_FILE_NAME = "KERFLY.MSG";
constexpr std::uint8_t MESSAGE_FILE_END = 0xFF;
// The keystroke stored before the message file's key wait: a space.
constexpr std::uint8_t SPACE_CHARACTER = 0x20;
constexpr std::uint8_t SPACE_SCAN_CODE = 0x39;

constexpr const char* DEFAULT_PLATFORM_FILE = "PLATFORM.BIN";
constexpr const char* DEFAULT_BACKUP_FILE = "BIOS.BAK";
// Checklist lines leave room for an 8.3 base name.

struct DebugKeyword {
    std::string_view text;
    std::uint32_t bit;
};

constexpr std::array<DebugKeyword, 19> debug_keywords = {{
    {" BU ", 0x00000004}, {" CS ", 0x00000010}, {" EXIT ", 0x00000020}, {" MODE ", 0x00000100},
    {" PN ", 0x00001000}, {" PF ", 0x00002000}, {" A ", 0x00000001},    {" B ", 0x00000002},
    {" C ", 0x00000008},  {" H ", 0x00000040},  {" I ", 0x00000080},    {" N ", 0x00000200},
    {" O ", 0x00000400},  {" P ", 0x00000800},  {" R ", 0x00004000},    {" S ", 0x00008000},
    {" V ", 0x00010000},  {" X ", 0x00020000},  {" Z ", 0x00040000},
}};

// Past the end of an argument reads as its NUL, never beyond.
char char_at(std::string_view text, std::size_t index) {
    return index < text.size() ? text[index] : '\0';
}

bool starts_folded(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && equal_folded(text.substr(0, start.size()), start);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Capitals in place: DOS names are not case-sensitive, and the label shows them so.

bool file_exists(Hardware& hw, const std::string& name) {
    std::uint16_t handle = 0;
    if (!dos_open(hw, name, DOS_OPEN_READ, handle)) return false;
    dos_close(hw, handle);
    return true;
}

void type_message_file(Program& p) {
    Hardware& hw = p.hw;
    if (!file_exists(hw, MESSAGE_FILE_NAME)) return;
    push_key(hw, SPACE_CHARACTER, SPACE_SCAN_CODE);
    wait_key(p);
    TextFile file;
    if (!open_text_file(hw, MESSAGE_FILE_NAME, file)) return;
    std::string text;
    for (int c = read_text_char(hw, file); c != TEXT_END_OF_FILE && c != MESSAGE_FILE_END;
         c = read_text_char(hw, file)) {
        text.push_back(static_cast<char>(c));
    }
    close_text_file(hw, file);
    write_standard_output(hw, text);
}

void read_response_file(Program& p, const std::vector<std::string>& arguments,
                        const std::string& name) {
    CommandLineState& state = p.run.command_line;
    // A file that names itself would otherwise be opened until DOS runs out of handles.
    if (state.response_depth >= RESPONSE_DEPTH_MAX) print_usage(p);
    TextFile file;
    if (!open_text_file(p.hw, name, file)) print_usage(p);
    ++state.response_depth;
    int count = 0;
    while (read_response_line(p, file, count)) {
        // Copied out: a response file named on this line reuses the shared buffers, and
        // the arguments after it must still be seen as written.
        std::vector<std::string> line{arguments[0]};
        for (int i = 1; i < count; ++i) {
            line.emplace_back(state.response_args[static_cast<std::size_t>(i)]);
        }
        parse_arguments(p, line);
    }
    --state.response_depth;
    close_text_file(p.hw, file);
}

void retry_switch(RunControl& run, std::string_view argument) {
    const auto c1 = static_cast<std::uint8_t>(char_at(argument, 2));
    // Only a second character that follows a first one counts: "/R" ends at its NUL.
    const auto c2 = c1 == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(char_at(argument, 3));
    if (c2 != ' ' && c2 != 0) {
        run.retry_count = static_cast<std::uint8_t>((c1 - '0') * 10 + (c2 - '0'));
    } else {
        run.retry_count = static_cast<std::uint8_t>(c1 - '0');
    }
    run.retry_count_given = true;
}

std::string joined_list(const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t i = 1; i < arguments.size(); ++i) text += arguments[i] + " ";
    return text;
}

void parse_switch(Program& p, const std::vector<std::string>& arguments, const std::string& arg) {
    RunControl& run = p.run;
    RunOptions& options = run.options;
    const std::string_view after_letter =
        std::string_view(arg).substr(std::min<std::size_t>(2, arg.size()));
    const std::string_view after_prefix = std::string_view(arg).substr(1);
    const char second = upper(char_at(arg, 2));
    std::string value;
    switch (upper(char_at(arg, 1))) {
        case 'A':
            options |= OPT_A | OPT_EARLY_SCREEN;
            return;
        case 'B':
            if (match_switch("B", arg, value)) {
                run.platform_file_name = value;
            } else if (match_switch("BU", arg, value)) {
                run.backup_file_name = value;
                options |= OPT_BU;
            } else if (second == 'U') {
                options |= OPT_BU;
            } else {
                print_usage(p);
            }
            options |= OPT_EARLY_SCREEN;
            return;
        case 'C':
            run.zero_all_cmos = 0;
            if (second == 'Z') run.zero_all_cmos = 1;
            options |= (second == 'S' ? OPT_CS : OPT_C) | OPT_EARLY_SCREEN;
            return;
        case 'D':
            if (starts_folded(after_letter, "ebug")) {
                run.debug_mask = scan_debug_keywords(joined_list(arguments));
            } else if (starts_folded(after_letter, "ev")) {
                list_devices(p);
                dos_exit(p.hw, EXIT_CODE_DEVICE_LIST);
                for (;;) p.hw.halt();
            } else if (parse_dmi_switch(p, arg)) {
                options |= OPT_EARLY_SCREEN;
                run.state |= RS_MODE_GIVEN;
            } else {
                print_usage(p);
            }
            return;
        case 'E':
            if (!equal_folded(after_letter, "xit")) print_usage(p);
            options |= OPT_EXIT | OPT_EARLY_SCREEN;
            return;
        case 'I':
            options |= OPT_I | OPT_EARLY_SCREEN;
            return;
        case 'L':
            p.machine.legacy_kbc = 0;
            return;
        case 'M':
            if (second == 'F' && upper(char_at(arg, 3)) == 'G') {
                options |= OPT_MFG | OPT_EARLY_SCREEN;
            } else if (match_switch("MODE", arg, value) && value[0] >= '0' && value[0] <= '3') {
                run.update_mode = value[0];
                options |= OPT_EARLY_SCREEN;
                run.state |= RS_MODE_GIVEN;
            } else {
                print_usage(p);
            }
            return;
        case 'N':
            if (starts_folded(after_letter, "obiosinfo")) {
                options |= OPT_NOBIOSINFO | OPT_EARLY_SCREEN;
            } else if (starts_folded(after_letter, "ob")) {
                options |= OPT_NOB | OPT_EARLY_SCREEN;
            } else if (after_letter.empty()) {
                options |= OPT_N | OPT_EARLY_SCREEN;
            }
            return;
        case 'O':
            options |= OPT_O | OPT_EARLY_SCREEN;
            return;
        case 'P':
            if (match_switch("PF", arg, value)) {
                run.platform_option_string = value;
                options |= OPT_PF;
            } else if (second == 'N' && arg.size() == 3) {
                options |= OPT_PN;
            } else if (!after_letter.empty()) {
                print_usage(p);
            } else {
                type_message_file(p);
                options |= OPT_P;
            }
            options |= OPT_EARLY_SCREEN;
            return;
        case 'R':
            if (starts_folded(after_prefix, "remote")) {
                options |= OPT_REMOTE;
            } else if (match_switch("RO", arg, value)) {
                run.backup_file_name = value;
                options |= OPT_RO | OPT_EXIT | OPT_EARLY_SCREEN;
            } else if (starts_folded(after_prefix, "ro")) {
                options |= OPT_RO | OPT_EXIT | OPT_EARLY_SCREEN;
            } else {
                retry_switch(run, arg);
                options |= OPT_R | OPT_EARLY_SCREEN;
            }
            return;
        case 'S':
            if (match_switch("SO", arg, value)) {
                if (equal_folded(value, "NORMAL")) {
                    options |= OPT_SO_NORMAL | OPT_EARLY_SCREEN;
                } else if (equal_folded(value, "COMPAT")) {
                    options = (options & ~OPT_SO_NORMAL) | OPT_SO_COMPAT | OPT_EARLY_SCREEN;
                }
            }
            if (after_letter.empty()) options |= OPT_S | OPT_EARLY_SCREEN;
            // Anything else, /SWAP=NO among it, is left to the phases that look for it.
            if (starts_folded(after_prefix, "se")) options |= OPT_SE | OPT_EARLY_SCREEN;
            return;
        case 'V':
            options |= OPT_V | OPT_EARLY_SCREEN;
            return;
        case 'X':
            options |= OPT_X | OPT_EARLY_SCREEN;
            return;
        case 'Z':
            run.zero_before_erase = 1;
            options |= OPT_Z | OPT_EARLY_SCREEN;
            return;
        default:
            print_usage(p);
    }
}

}  // namespace

std::uint32_t scan_debug_keywords(std::string_view joined) {
    const std::string folded = upper(joined);
    const std::size_t start = folded.find("/DEBUG");
    // Written with "-": no "/DEBUG" to find, so no keywords either.
    if (start == std::string::npos) return 0;
    const std::size_t end = folded.find('/', start + 1);
    std::string keywords =
        folded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    keywords[0] = ' ';
    // "/DEBUG/V" leaves fewer than six characters to drop.
    keywords.erase(1, std::min<std::size_t>(6, keywords.size() - 1));
    std::uint32_t mask = 0;
    for (const DebugKeyword& k : debug_keywords) {
        if (keywords.find(k.text) != std::string::npos) mask |= k.bit;
    }
    return mask;
}

bool read_response_line(Program& p, TextFile& file, int& count) {
    CommandLineState& state = p.run.command_line;
    char* const line = state.response_line.data();
    if (!read_text_line(p.hw, file, state.response_line)) return false;
    line[std::strcspn(line, "\n\r")] = '\0';

    std::size_t found = 0;
    char* at = line;
    while (is_blank(*at)) ++at;
    while (*at != '\0') {
        // Arguments beyond the table are dropped with the rest of the line.
        if (found == RESPONSE_ARGS_MAX) break;
        state.response_args[1 + found++] = at;
        bool quoted = false;
        char* scan = at;
        for (;;) {
            scan += std::strcspn(scan, quoted ? "\"" : " \t\"");
            if (*scan == '\0') {
                at = scan;
                break;
            }
            if (*scan != '"') {
                *scan++ = '\0';
                while (is_blank(*scan)) ++scan;
                at = scan;
                break;
            }
            // Either the backslash goes and the quote stays as a character, or the quote
            // goes; both toggle the quoting. Scanning goes on after the quote.
            if (scan > line && scan[-1] == '\\') {
                std::memmove(scan - 1, scan, std::strlen(scan) + 1);
            } else {
                std::memmove(scan, scan + 1, std::strlen(scan + 1) + 1);
            }
            quoted = !quoted;
        }
    }
    state.response_args[1 + found] = nullptr;
    count = static_cast<int>(found + 1);
    return true;
}

void parse_arguments(Program& p, const std::vector<std::string>& arguments) {
    RunControl& run = p.run;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const char first = char_at(arg, 0);
        if (first == '/' || first == '-') {
            parse_switch(p, arguments, arg);
        } else if (first == '@') {
            if (file_exists(p.hw, arg)) {
                run.rom_file_name = cut_value(arg);
            } else {
                read_response_file(p, arguments, arg.substr(1));
            }
        } else {
            run.rom_file_name = cut_value(arg);
        }
    }
    run.command_line.program_path = arguments.empty() ? std::string() : arguments[0];
}

void parse_command_line(Program& p) {
    RunControl& run = p.run;
    if (is_dos_major_2(p.hw)) {
        run.state |= RS_OLD_DOS;
        run.update_mode = '3';
        run.command_line.program_path.clear();
    } else {
        parse_arguments(p, p.hw.arguments());
    }
    const std::string& path = run.command_line.program_path;
    const std::size_t last = path.rfind('\\');
    run.program_directory = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    if (run.platform_file_name.empty()) {
        run.platform_file_name = run.program_directory + DEFAULT_PLATFORM_FILE;
    }
    if (run.backup_file_name.empty()) {
        run.backup_file_name = run.program_directory + DEFAULT_BACKUP_FILE;
    }
    run.platform_label = label_of(run.platform_file_name);
    run.backup_label = label_of(run.backup_file_name);
    set_critical_error_handler(p, true);
    post_checkpoint(p, CHECKPOINT_OPTIONS_DONE);
}

}  // namespace kerfly
