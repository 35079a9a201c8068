// The usage text, shown for a switch the utility does not take.
#pragma once

#include <string_view>

namespace kerfly {

struct Program;

// Every line ends with a line feed except the last.
extern const std::string_view usage_text;

// Prints the usage text and ends the program with exit code 255.
[[noreturn]] void print_usage(Program& p);

}  // namespace kerfly
