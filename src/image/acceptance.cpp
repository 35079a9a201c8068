#include "image/acceptance.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "console/checklist.h"
#include "console/fatal_error.h"
#include "ground/block_descriptor.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "ground/switch_text.h"
#include "image/image_blocks.h"
#include "image/image_load.h"
#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_NO_SYS_BLOCK = -30;
constexpr ErrorNumber ERROR_PART_NUMBER = -31;
constexpr ErrorNumber ERROR_SAME_VERSION = -32;
constexpr ErrorNumber ERROR_OLDER = -48;

constexpr LinearAddress LOW_BIOS_AREA = 0xE0000;
constexpr LinearAddress HIGH_BIOS_AREA = 0xF0000;
constexpr std::uint32_t BIOS_AREA_LENGTH = 0x10000;

constexpr std::uint32_t SWAP_WINDOW_LAST = 0xFFFFF;
constexpr std::uint32_t SWAP_PROBE_LENGTH = 0x4000;
constexpr std::array<std::uint32_t, 3> SWAP_CANDIDATES = {0x10000, 0x20000, 0x40000};

constexpr std::uint32_t PART_NUMBER_COMPARED = 3;

std::string read_text(Program& p, LinearAddress at, std::uint32_t length) {
    std::string text;
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(p.hw.read8(at + i));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

// One "%d" as the C library reads it: blanks, an optional sign, at least one digit.
std::optional<long> scan_number(std::string_view text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
        return std::nullopt;
    }
    long value = 0;
    // Eight characters hold at most eight digits: no overflow.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
    }
    return negative ? -value : value;
}

struct BuildDate {
    long year = 0;
    long month = 0;
    long day = 0;
};

std::optional<BuildDate> parse_build_date(std::string_view text) {
    std::size_t at = 0;
    std::array<long, 3> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '/') return std::nullopt;
            ++at;
        }
        const std::optional<long> n = scan_number(text, at);
        if (!n) return std::nullopt;
        fields[i] = *n;
    }
    BuildDate date{fields[2], fields[0], fields[1]};
    if (date.year < 80) date.year += 2000;
    if (date.year >= 80 && date.year <= 99) date.year += 1900;
    return date;
}

bool older(const BuildDate& image, const BuildDate& system) {
    if (image.year != system.year) return image.year < system.year;
    if (image.month != system.month) return image.month < system.month;
    return image.day < system.day;
}

void check_build_date(Program& p, LinearAddress sys, LinearAddress img) {
    const auto date_at = [&](LinearAddress block) {
        return parse_build_date(
            read_text(p, block + sys_field::BUILD_DATE, sys_field::TEXT_LENGTH));
    };
    const std::optional<BuildDate> system = date_at(sys);
    const std::optional<BuildDate> image = date_at(img);
    // A date that does not parse cannot be shown to be newer.
    if (!system || !image || older(*image, *system)) fatal_error(p, ERROR_OLDER);
}

std::uint32_t part_number_skip(Program& p, LinearAddress block) {
    const std::string text = read_text(p, block + sys_field::PART_NUMBER, 5);
    return text.starts_with("TEST") || text == "DEVEL" ? 5 : 2;
}

}  // namespace

void set_swap_mask(Program& p) {
    // Under DOS 2 the command line is not looked at, this switch included.
    if ((p.run.state & RS_OLD_DOS) == 0) {
        const std::vector<std::string> arguments = p.hw.arguments();
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& a = arguments[i];
            if (a.size() < 2 || (a[0] != '/' && a[0] != '-') || (a[1] != 'S' && a[1] != 's')) {
                continue;
            }
            std::string value;
            if (match_switch("SWAP", a, value) && equal_folded(value, "NO")) {
                p.image.swap_mask = 0;
                p.run.options &= ~OPT_SWAP;
                return;
            }
        }
    }
    const std::uint32_t module_mask = read_platform_module(p).module_swap_mask;
    if (module_mask != 0) {
        p.image.swap_mask = module_mask;
    } else if (p.run.options & OPT_SWAP) {
        p.image.swap_mask = detect_swap_mask(p);
    }
}

std::uint32_t detect_swap_mask(Program& p) {
    std::uint32_t lowest = 0xFFFFFFFF;
    if (p.platform.block_table_offset != 0) {
        for (std::uint32_t i = 0;; ++i) {
            const BlockDescriptor d = module_block_descriptor(p, i);
            if (d.size == 0) break;
            if ((d.attributes & (BLOCK_ERASE | BLOCK_PROGRAM)) && d.flash_address < lowest) {
                lowest = d.flash_address;
            }
        }
    }
    const std::uint32_t top = lowest | SWAP_WINDOW_LAST;
    for (const std::uint32_t m : SWAP_CANDIDATES) {
        const std::uint32_t a = top - m - (SWAP_PROBE_LENGTH - 1);
        if (a < lowest) continue;
        if (search_text(p, a, BLOCK_FCP, SWAP_PROBE_LENGTH) != 0) return m;
    }
    return 0;
}

LinearAddress system_rom_base(Program& p) {
    return search_text(p, LOW_BIOS_AREA, BLOCK_SYS, BIOS_AREA_LENGTH) != 0 ? LOW_BIOS_AREA
                                                                           : HIGH_BIOS_AREA;
}

void check_image_acceptance(Program& p) {
    if (p.run.update_mode == '1') return;
    const LinearAddress base = system_rom_base(p);
    const RunOptions rules = p.run.options & (OPT_N | OPT_PN | OPT_NOB);
    if (rules == 0) return;
    const LinearAddress sys = search_text(p, base, BLOCK_SYS, BIOS_AREA_LENGTH);
    if (sys == 0) return;
    const LinearAddress img = find_image_block(p, BLOCK_SYS);
    if (img == 0) fatal_error(p, ERROR_NO_SYS_BLOCK);

    if (rules & OPT_NOB) check_build_date(p, sys, img);
    if (rules & OPT_N) {
        if (compare_linear(p.hw, sys, img, sys_field::IDENTITY_LENGTH) == 0) {
            if (p.run.update_mode != '2') fatal_error(p, ERROR_SAME_VERSION);
            p.run.update_mode = '1';
            --p.console.checklist_index;
            load_image_from_system(p);
            // The buffer now holds the running BIOS itself: nothing left to compare.
            return;
        }
    }
    if (rules & OPT_PN) {
        const LinearAddress s = sys + sys_field::PART_NUMBER + part_number_skip(p, sys);
        const LinearAddress i = img + sys_field::PART_NUMBER + part_number_skip(p, img);
        if (compare_linear(p.hw, s, i, PART_NUMBER_COMPARED) != 0) {
            fatal_error(p, ERROR_PART_NUMBER);
        }
    }
}

}  // namespace kerfly
