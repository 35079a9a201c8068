#include "platform/procedures.h"

#include <array>
#include <vector>

#include "platform/platform_module.h"
#include "run/program.h"

namespace kerfly {

namespace {

constexpr std::array<const char*, PROCEDURE_COUNT> PROCEDURE_NAMES = {
    "platform_init",         "platform_exit",         "platform_before_block",
    "platform_after_block",  "platform_read_flash",   "platform_options",
    "platform_read_id",      "platform_check_system", "platform_reboot",
    "platform_verify_image",
};

}  // namespace

const char* procedure_name(Procedure which) {
    return PROCEDURE_NAMES[static_cast<std::size_t>(which)];
}

bool has_procedure(const Program& p, Procedure which) {
    return p.platform.procedures[static_cast<std::size_t>(which)].has_value();
}

std::uint16_t call_procedure(Program& p, Procedure which,
                             std::initializer_list<std::uint16_t> words) {
    const std::uint16_t entry = *p.platform.procedures[static_cast<std::size_t>(which)];
    const std::vector<std::uint16_t> arguments(words);
    return p.hw.far_call(p.platform.module_segment, entry, arguments, procedure_name(which),
                         MODULE_SIZE);
}

}  // namespace kerfly
