// kerfly_parts: the simulator's flash parts, one JSON object a line, for campaign
// generators that build a board for every row: the facts a board and its block table
// depend on, taken from the same catalogue the simulated sockets use.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "sim/flash/catalogue.h"

namespace {

using kerfly::sim::flash::CatalogueEntry;
using kerfly::sim::flash::Family;

const char* id_layout_name(kerfly::sim::flash::IdLayout layout) {
    using kerfly::sim::flash::IdLayout;
    switch (layout) {
        case IdLayout::bytes:
            return "bytes";
        case IdLayout::x16_byte_mode:
            return "x16_byte_mode";
        case IdLayout::continuation:
            return "continuation";
    }
    return "unknown";
}

const char* family_name(Family family) {
    switch (family) {
        case Family::jedec:
            return "jedec";
        case Family::page_write:
            return "page_write";
        case Family::intel_status:
            return "intel_status";
        case Family::quick_pulse:
            return "quick_pulse";
        case Family::embedded_12v:
            return "embedded_12v";
        case Family::sst_byte_program:
            return "sst_byte_program";
        case Family::macronix_auto_12v:
            return "macronix_auto_12v";
        case Family::sst_status:
            return "sst_status";
    }
    return "unknown";
}

// Row names are plain ASCII; a quote or backslash would still come out as valid JSON.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

template <typename List>
std::string numbers(const List& list) {
    std::string out = "[";
    for (const auto& n : list) out += (out.size() > 1 ? "," : "") + std::to_string(n);
    return out + "]";
}

void print(const CatalogueEntry& e) {
    const auto& p = e.params;
    std::string sectors = "[";
    for (const auto& run : p.sectors) {
        sectors += (sectors.size() > 1 ? "," : "") + std::string("[") + std::to_string(run.count) +
                   "," + std::to_string(run.size_bytes) + "]";
    }
    sectors += "]";
    std::cout << "{\"name\":" << quoted(kerfly::sim::flash::single_spaced(p.name))
              << ",\"family\":\"" << family_name(p.family) << "\",\"maker\":" << +p.maker_id
              << ",\"device\":" << p.device_id << ",\"size\":" << p.size_bytes
              << ",\"sectors\":" << sectors << ",\"id_layout\":\"" << id_layout_name(p.id_layout)
              << "\",\"board_vpp\":" << (e.needs_board_vpp ? "true" : "false")
              << ",\"locked_sectors\":" << numbers(p.locked_sectors)
              << ",\"lockout_sectors\":" << numbers(p.lockout_sectors)
              << ",\"dq5\":" << (p.reports_dq5 ? "true" : "false") << ",\"word_cycles\":"
              << (kerfly::sim::flash::takes_word_cycles(e) ? "true" : "false") << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view arg = argc > 1 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && arg != "--help" && arg != "--version")) {
        std::cerr << "usage: kerfly_parts [--help | --version]\n";
        return 2;
    }
    if (arg == "--version") {
        std::cout << "kerfly_parts " << KERFLY_VERSION << "\n";
        return 0;
    }
    if (arg == "--help") {
        std::cout
            << "usage: kerfly_parts\n"
               "Prints the simulator's flash parts, one JSON object a line, in the order\n"
               "of the device list: name, family, maker, device, size, sectors (runs of\n"
               "[count, bytes] from the lowest address), id_layout, board_vpp, locked_sectors,\n"
               "lockout_sectors, dq5, word_cycles.\n";
        return 0;
    }
    for (const CatalogueEntry& e : kerfly::sim::flash::catalogue()) print(e);
    return 0;
}
