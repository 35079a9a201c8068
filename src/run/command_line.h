// The command-line phase: switches, response files and the names and values the later
// phases read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ground/switch_text.h"

namespace kerfly {

struct Program;
struct TextFile;

// The phase: reads the machine's own command line.
void parse_command_line(Program& p);

// Walks one list, argument 0 being the program path; recurses into response files.
void parse_arguments(Program& p, const std::vector<std::string>& arguments);

// Splits the next line of the file into response_args (entry 0 left to the caller);
// count is the number of arguments + 1. False at the end of the file.
bool read_response_line(Program& p, TextFile& file, int& count);

// The /DEBUG mask of one list joined with a blank after each argument.
std::uint32_t scan_debug_keywords(std::string_view joined);

}  // namespace kerfly
