// What the fatal-error path keeps program-wide: the error box and its texts.
#pragma once

#include <cstdint>

namespace kerfly {

struct FatalState {};

}  // namespace kerfly
