#include "flash/algorithms.h"

namespace kerfly {

std::int16_t program_embedded(Program&, LinearAddress, LinearAddress, std::uint32_t,
                              std::uint32_t) {
    return 0;
}

std::int16_t erase_embedded(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t program_pulse(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t erase_pulse(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t program_pulse_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t) {
    return 0;
}

std::int16_t erase_pulse_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t) {
    return 0;
}

std::int16_t program_status(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t program_status_word(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t erase_status(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t erase_status_unlock(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t program_byte_dq7(Program&, LinearAddress, LinearAddress, std::uint32_t,
                              std::uint32_t) {
    return 0;
}

std::int16_t erase_sector_256(Program&, LinearAddress, LinearAddress, std::uint32_t,
                              std::uint32_t) {
    return 0;
}

std::int16_t program_byte_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::uint16_t read_id_single(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_single_word(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_repeat(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_single_x16(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

}  // namespace kerfly
