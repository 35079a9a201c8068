#include "machine/procedures.h"

#include <array>
#include <vector>

#include "ground/platform_module.h"
#include "ground/program.h"

namespace kerfly {

namespace {

constexpr std::array<const char*, PROCEDURE_COUNT> PROCEDURE_NAMES = {
    "platform_init",         "platform_exit",         "platform_before_block",
    "platform_after_block",  "platform_read_flash",   "platform_options",
    "platform_read_id",      "platform_check_system", "platform_reboot",
    "platform_verify_image",
};

// Not SS: the procedure has to return on the program's own stack.
constexpr SegmentRegister SAVED_SEGMENTS[] = {SegmentRegister::ds, SegmentRegister::es,
                                              SegmentRegister::fs, SegmentRegister::gs};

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
    // Board code may load any segment register and leave it so; the program's own come
    // back before it goes on, as a push and pop round the call would give them back (a
    // real-mode load: the limits flat mode gave them stay).
    std::array<std::uint16_t, std::size(SAVED_SEGMENTS)> saved{};
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = p.hw.segment(SAVED_SEGMENTS[i]);
    const std::uint16_t result = p.hw.far_call(p.platform.module_segment, entry, arguments,
                                               procedure_name(which), MODULE_SIZE);
    for (std::size_t i = 0; i < saved.size(); ++i) p.hw.load_segment(SAVED_SEGMENTS[i], saved[i]);
    return result;
}

}  // namespace kerfly
