// Program-wide values of the platform module.
#pragma once

#include <cstdint>

namespace kerfly {

struct PlatformState {
    bool loaded = false;
};

}  // namespace kerfly
