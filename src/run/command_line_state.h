// What the command-line phase keeps program-wide besides the names and values in
// RunControl: the response-file buffers.
#pragma once

#include <cstdint>

namespace kerfly {

struct CommandLineState {};

}  // namespace kerfly
