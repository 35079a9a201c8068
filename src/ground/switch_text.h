// The text of switches as the command line and the phases that look at it again read
// them: letters folded to capitals, values cut to their longest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerfly {

// The longest value match_switch keeps, and the longest file name or option string.
constexpr std::size_t SWITCH_VALUE_MAX = 255;

char upper(char c);
std::string upper(std::string_view text);
// Equal once both are in capitals.
bool equal_folded(std::string_view a, std::string_view b);
// The first SWITCH_VALUE_MAX characters.
std::string cut_value(std::string_view text);

// prefix ("/" or "-") + name (letters in any case) + blanks + "=" + blanks + value.
// Leaves value untouched when the argument has another form.
bool match_switch(std::string_view name, std::string_view argument, std::string& value);

// Capitals the name's base (after the last "\\", else the last ":") in place and
// returns it in parentheses, cut to 12 characters.
std::string label_of(std::string& name);

}  // namespace kerfly
