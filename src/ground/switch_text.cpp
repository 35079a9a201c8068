#include "ground/switch_text.h"

#include <algorithm>

namespace kerfly {

namespace {

constexpr std::size_t LABEL_BASE_MAX = 12;

}  // namespace

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

std::string cut_value(std::string_view text) {
    return std::string(text.substr(0, std::min(text.size(), SWITCH_VALUE_MAX)));
}

std::string label_of(std::string& name) {
    std::size_t base = name.rfind('\\');
    if (base == std::string::npos) base = name.rfind(':');
    base = base == std::string::npos ? 0 : base + 1;
    for (std::size_t i = base; i < name.size(); ++i) name[i] = upper(name[i]);
    return "(" + name.substr(base, LABEL_BASE_MAX) + ")";
}

bool match_switch(std::string_view name, std::string_view argument, std::string& value) {
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) return false;
    std::size_t at = 1;
    if (argument.size() < at + name.size()) return false;
    if (!equal_folded(argument.substr(at, name.size()), name)) return false;
    at += name.size();
    while (at < argument.size() && argument[at] == ' ') ++at;
    if (at == argument.size() || argument[at] != '=') return false;
    ++at;
    while (at < argument.size() && argument[at] == ' ') ++at;
    value = cut_value(argument.substr(at));
    return true;
}

}  // namespace kerfly
