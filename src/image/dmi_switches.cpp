#include "image/dmi_switches.h"

#include <algorithm>

#include "console/fatal_error.h"
#include "ground/program.h"
#include "machine/dos_file.h"
#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_DMI_OEM_ALLOC = -40;
constexpr ErrorNumber ERROR_DMI_OEM_NO_SPACE = -41;

// Past the end of the argument reads as its NUL.
char char_at(std::string_view text, std::size_t index) {
    return index < text.size() ? text[index] : '\0';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int first_group_slot(char letter) {
    switch (letter) {
        case 'M':
            return 0;
        case 'P':
            return 1;
        case 'V':
            return 2;
        default:
            return 3;
    }
}

int system_slot(char letter) {
    return first_group_slot(letter) + 4;
}

int chassis_slot(char letter) {
    switch (letter) {
        case 'M':
            return 8;
        case 'V':
            return 9;
        case 'S':
            return 10;
        default:
            return 11;
    }
}

std::uint8_t nibble(char c) {
    const auto value = static_cast<std::uint8_t>(is_digit(c) ? c - '0' : upper(c) - 55);
    return static_cast<std::uint8_t>(value & 0x0F);
}

// Read from the last digit back: the later one of a pair is the low nibble, and a
// leading odd digit stands alone.
void parse_uuid(DmiState& dmi, std::string_view digits) {
    dmi.uuid.fill(0);
    std::size_t byte = DMI_UUID_SIZE;
    std::size_t end = digits.size();
    while (end > 0 && byte > 0) {
        const std::uint8_t low = nibble(digits[end - 1]);
        const std::uint8_t high = end >= 2 ? nibble(digits[end - 2]) : 0;
        dmi.uuid[--byte] = static_cast<std::uint8_t>(high << 4 | low);
        end = end >= 2 ? end - 2 : 0;
    }
    dmi.uuid_parse_pending = false;
}

// The value, or its fill for an empty one, with its NUL, as the buffer holds it.
DmiSlot buffer_contents(std::string_view value) {
    DmiSlot bytes{};
    if (value.empty()) {
        std::fill_n(bytes.begin(), DMI_FILL_LENGTH, DMI_FILL_BYTE);
    } else {
        std::copy(value.begin(), value.end(), bytes.begin());
    }
    return bytes;
}

}  // namespace

void reset_dmi_state(Program& p) {
    p.run.update_mode = '0';
    DmiState& dmi = p.image.dmi;
    for (DmiSlot& slot : dmi.slots) slot[0] = 0;
    dmi.oem_segments.fill(0);
    dmi.uuid_filled = false;
}

bool parse_dmi_switch(Program& p, std::string_view argument) {
    DmiState& dmi = p.image.dmi;
    if (char_at(argument, 3) != ':' && char_at(argument, 4) != ':' && char_at(argument, 5) != ':') {
        return false;
    }
    const char letter = upper(char_at(argument, 2));
    const char group = upper(char_at(argument, 3));
    int slot = -1;
    int oem = -1;
    std::size_t value_at = 0;
    bool uuid = false;
    switch (letter) {
        case 'M':
        case 'P':
        case 'V':
        case 'S':
            if (group == ':') {
                slot = first_group_slot(letter);
                value_at = 4;
                break;
            }
            if (char_at(argument, 4) != ':') return false;
            if (group == 'S') {
                slot = system_slot(letter);
                dmi.group_strings_given = true;
            } else if (group == 'C') {
                slot = chassis_slot(letter);
                dmi.group_strings_given = true;
            } else if (group == 'M') {
                slot = first_group_slot(letter);
            } else {
                return false;
            }
            value_at = 5;
            break;
        case 'U':
            dmi.uuid_given = false;
            if (group != 'S' || char_at(argument, 4) != ':') return false;
            dmi.uuid_given = true;
            slot = DMI_UUID_SLOT;
            value_at = 5;
            uuid = true;
            break;
        case 'O': {
            if (!is_digit(group)) return false;
            const char second = char_at(argument, 4);
            if (second == ':') {
                oem = group - '0';
                value_at = 5;
            } else if (is_digit(second) && char_at(argument, 5) == ':') {
                oem = (group - '0') * 10 + (second - '0');
                value_at = 6;
            } else {
                return false;
            }
            if (oem >= static_cast<int>(DMI_OEM_COUNT)) fatal_error(p, ERROR_DMI_OEM_NO_SPACE);
            break;
        }
        default:
            return false;
    }

    const std::string_view value = argument.substr(value_at);
    // Refused rather than cut: a DMI string changed behind the user's back is worse
    // than the usage text.
    if (value.size() > DMI_VALUE_MAX) return false;
    if (uuid && value.size() > DMI_UUID_DIGITS_MAX) return false;
    const DmiSlot bytes = buffer_contents(value);

    if (oem >= 0) {
        std::uint16_t segment = 0;
        if (!dos_allocate(p.hw, DMI_OEM_PARAGRAPHS, segment)) {
            fatal_error(p, ERROR_DMI_OEM_ALLOC);
        }
        dmi.oem_segments[static_cast<std::size_t>(oem)] = segment;
        p.hw.write_block(linear_of(segment, 0), bytes);
        return true;
    }
    dmi.slots[static_cast<std::size_t>(slot)] = bytes;
    if (uuid && !value.empty() && dmi.uuid_parse_pending) parse_uuid(dmi, value);
    return true;
}

}  // namespace kerfly
