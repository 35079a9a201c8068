#include "flash/algorithms.h"

namespace kerfly {

std::int16_t program_jedec_std(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_wide(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_short(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_swapped(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                   std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_settle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_dq7(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t) {
    return 0;
}

std::int16_t program_jedec_pause(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t page_write_128(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t page_write_256(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t page_write_128_wait(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t page_zero_128(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t page_zero_256(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_std(Program&, LinearAddress, LinearAddress, std::uint32_t,
                              std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_wide(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_short(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_swapped(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t) {
    return 0;
}

std::int16_t chip_erase_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_pause(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_512(Program&, LinearAddress, LinearAddress, std::uint32_t,
                              std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_1k(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int16_t sector_erase_4k(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

std::uint16_t read_id_jedec(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_quick(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_six(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_wide(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_short(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_swapped(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_next(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

std::uint16_t read_id_jedec_bank(Program&, LinearAddress, LinearAddress) {
    return 0xFFFF;
}

}  // namespace kerfly
