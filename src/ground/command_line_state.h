// What the command-line phase keeps program-wide besides the names and values in
// RunControl: the response-file buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kerfly {

// 1023 characters and a NUL: longer lines come back in pieces.
constexpr std::size_t RESPONSE_LINE_SIZE = 1024;
// Entry 0 for the program path, 98 arguments, the end marker.
constexpr std::size_t RESPONSE_ARGS_SIZE = 100;
constexpr std::size_t RESPONSE_ARGS_MAX = RESPONSE_ARGS_SIZE - 2;
// Response files open inside each other at one time; more is taken for a file that
// names itself, directly or round a circle.
constexpr int RESPONSE_DEPTH_MAX = 8;

struct CommandLineState {
    // One line and its split, shared by every response file: a nested file overwrites
    // them, so a list is copied out before it is walked.
    std::array<char, RESPONSE_LINE_SIZE> response_line{};
    std::array<const char*, RESPONSE_ARGS_SIZE> response_args{};
    int response_depth = 0;
    // Argument 0 of the list walked last; empty under DOS 2.
    std::string program_path;
};

}  // namespace kerfly
