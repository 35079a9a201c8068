#include "sim/board/keys.h"

#include <array>
#include <cctype>

namespace kerfly::sim {

namespace {

struct NamedKey {
    std::string_view name;
    std::uint8_t scan_code;
    std::uint8_t character;
};

// Scan code set 1 make codes of a US keyboard.
constexpr std::array<NamedKey, 58> named_keys = {{
    {"Esc", 0x01, 0x1B},  {"1", 0x02, '1'},   {"2", 0x03, '2'},  {"3", 0x04, '3'},
    {"4", 0x05, '4'},     {"5", 0x06, '5'},   {"6", 0x07, '6'},  {"7", 0x08, '7'},
    {"8", 0x09, '8'},     {"9", 0x0A, '9'},   {"0", 0x0B, '0'},  {"Backspace", 0x0E, 0x08},
    {"Tab", 0x0F, 0x09},  {"Q", 0x10, 'q'},   {"W", 0x11, 'w'},  {"E", 0x12, 'e'},
    {"R", 0x13, 'r'},     {"T", 0x14, 't'},   {"Y", 0x15, 'y'},  {"U", 0x16, 'u'},
    {"I", 0x17, 'i'},     {"O", 0x18, 'o'},   {"P", 0x19, 'p'},  {"Enter", 0x1C, 0x0D},
    {"A", 0x1E, 'a'},     {"S", 0x1F, 's'},   {"D", 0x20, 'd'},  {"F", 0x21, 'f'},
    {"G", 0x22, 'g'},     {"H", 0x23, 'h'},   {"J", 0x24, 'j'},  {"K", 0x25, 'k'},
    {"L", 0x26, 'l'},     {"Z", 0x2C, 'z'},   {"X", 0x2D, 'x'},  {"C", 0x2E, 'c'},
    {"V", 0x2F, 'v'},     {"B", 0x30, 'b'},   {"N", 0x31, 'n'},  {"M", 0x32, 'm'},
    {"Space", 0x39, ' '}, {"F1", 0x3B, 0},    {"F2", 0x3C, 0},   {"F3", 0x3D, 0},
    {"F4", 0x3E, 0},      {"F5", 0x3F, 0},    {"F6", 0x40, 0},   {"F7", 0x41, 0},
    {"F8", 0x42, 0},      {"F9", 0x43, 0},    {"F10", 0x44, 0},  {"Up", 0x48, 0},
    {"Left", 0x4B, 0},    {"Right", 0x4D, 0}, {"Down", 0x50, 0}, {"Home", 0x47, 0},
    {"End", 0x4F, 0},     {"Del", 0x53, 0},
}};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<KeyStroke> key_by_name(std::string_view name) {
    for (const NamedKey& k : named_keys) {
        if (same_name(k.name, name))
            return KeyStroke{std::string(k.name), k.scan_code, k.character};
    }
    return std::nullopt;
}

KeyStroke enter_key() {
    return KeyStroke{"Enter", 0x1C, 0x0D};
}

KeyStroke Typist::press_next_key(std::uint64_t t_ns) {
    KeyStroke key = enter_key();
    if (!queue_.empty()) {
        key = queue_.front();
        queue_.pop_front();
    } else if (source_) {
        if (auto k = source_()) key = *k;
    }
    events_.key(t_ns, key);
    pressed_.push_back(key);
    return key;
}

}  // namespace kerfly::sim
