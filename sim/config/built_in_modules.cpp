#include "sim/config/built_in_modules.h"

namespace kerfly::sim {

std::span<const std::uint8_t> built_in_module(std::string_view board) {
    for (const BuiltInModule& module : built_in_modules()) {
        if (module.board == board) return module.bytes;
    }
    return {};
}

}  // namespace kerfly::sim
