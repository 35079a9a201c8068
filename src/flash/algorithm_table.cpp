#include "flash/algorithms.h"

namespace kerfly {

std::int16_t no_flash_op(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t) {
    return 0;
}

// clang-format off
const std::array<AlgorithmOps, ALGORITHM_COUNT> algorithm_table = {{
    /*  0 */ {no_flash_op, erase_embedded, program_embedded, read_id_single},
    /*  1 */ {program_pulse, erase_pulse, program_pulse, read_id_single},
    /*  2 */ {no_flash_op, sector_erase_std, program_jedec_std, read_id_jedec},
    /*  3 */ {page_zero_128, no_flash_op, page_write_128, read_id_jedec},
    /*  4 */ {program_status, erase_status, program_status, read_id_single},
    /*  5 */ {no_flash_op, no_flash_op, page_write_128_wait, read_id_jedec_six},
    /*  6 */ {no_flash_op, erase_sector_256, program_byte_dq7, read_id_single},
    /*  7 */ {program_pulse, erase_pulse, program_pulse, read_id_repeat},
    /*  8 */ {page_zero_256, no_flash_op, page_write_256, read_id_jedec},
    /*  9 */ {no_flash_op, sector_erase_wide, program_jedec_wide, read_id_jedec_wide},
    /* 10 */ {no_flash_op, sector_erase_short, program_jedec_short, read_id_jedec_short},
    /* 11 */ {no_flash_op, erase_pulse_toggle, program_pulse_toggle, read_id_repeat},
    /* 12 */ {no_flash_op, no_flash_op, page_write_128_wait, read_id_jedec_quick},
    /* 13 */ {no_flash_op, chip_erase_toggle, program_jedec_dq7, read_id_jedec},
    /* 14 */ {no_flash_op, erase_status_unlock, program_status, read_id_single},
    /* 15 */ {no_flash_op, sector_erase_swapped, program_jedec_swapped, read_id_jedec_swapped},
    /* 16 */ {program_status, erase_status, program_status, read_id_single_word},
    /* 17 */ {no_flash_op, sector_erase_512, program_jedec_settle, read_id_jedec},
    /* 18 */ {no_flash_op, sector_erase_toggle, program_jedec_dq7, read_id_jedec},
    /* 19 */ {no_flash_op, erase_status, program_byte_toggle, read_id_single},
    /* 20 */ {no_flash_op, sector_erase_4k, program_jedec_toggle, read_id_jedec},
    /* 21 */ {no_flash_op, erase_status, program_status_word, read_id_single_x16},
    /* 22 */ {no_flash_op, sector_erase_1k, program_jedec_std, read_id_jedec},
    /* 23 */ {no_flash_op, sector_erase_pause, program_jedec_pause, read_id_jedec_next},
    /* 24 */ {no_flash_op, sector_erase_std, program_jedec_std, read_id_jedec_bank},
}};
// clang-format on

bool erases_whole_part(const AlgorithmOps& ops) {
    return ops.erase == chip_erase_toggle || ops.erase == erase_embedded ||
           ops.erase == erase_pulse_toggle;
}

}  // namespace kerfly
