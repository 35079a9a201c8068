#include "flash/device_list.h"

#include <array>
#include <cstdio>
#include <string>

#include "console/key_wait.h"
#include "flash/identify.h"
#include "ground/program.h"
#include "machine/dos_file.h"

namespace kerfly {

namespace {

constexpr int ROWS_PER_PAGE = 18;

constexpr const char* FIRST_HEADING =
    "\tL I S T   O F   S U P P O R T E D   F L A S H   D E V I C E S\n\n";
constexpr const char* NEXT_HEADING =
    "\tL I S T   O F   S U P P O R T E D   F L A S H   P A R T S\n\n";
constexpr const char* COLUMN_LINE =
    "MfgID\tPartID\tAlgorithm  Part Size        Part Name\t       Support\n";
constexpr const char* DASH_LINE =
    "-----\t------\t---------  ---------   -------------------  -----------------\n";
constexpr const char* PAGE_PROMPT = "\t\t<<< Press a key to continue >>>\n\n";

constexpr std::array<const char*, 3> SUPPORT_TEXTS = {"Alpha Release", "Beta Release",
                                                      "Production Release"};

void print(Program& p, const std::string& text) {
    write_standard_output(p.hw, text);
}

void print_headings(Program& p, const char* heading) {
    print(p, heading);
    print(p, COLUMN_LINE);
    print(p, DASH_LINE);
}

std::string row_text(const FlashDevice& d) {
    // Rows merged from a module carry any byte; never index past the texts.
    const char* support = d.support < SUPPORT_TEXTS.size() ? SUPPORT_TEXTS[d.support] : "";
    const std::string name(device_row_name(d));
    char line[128];
    std::snprintf(line, sizeof line, " %02xh\t %02xh\t   %2d\t     %4d      %s  %s\n", d.maker_id,
                  d.part_id, d.algorithm, d.size_kb, name.c_str(), support);
    return line;
}

}  // namespace

void list_devices(Program& p) {
    print_headings(p, FIRST_HEADING);
    int on_page = 0;
    for (std::size_t slot = 0; slot < DEVICE_SLOTS_USABLE; ++slot) {
        const FlashDevice& d = p.flash.device_table[slot];
        if (d.maker_id == 0) break;
        if (on_page != 0 && on_page % ROWS_PER_PAGE == 0) {
            print(p, PAGE_PROMPT);
            wait_key(p);
            print_headings(p, NEXT_HEADING);
            on_page = 0;
        }
        print(p, row_text(d));
        ++on_page;
    }
}

}  // namespace kerfly
