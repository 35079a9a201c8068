#include "flash/flash_id.h"

#include "console/checklist.h"
#include "console/fatal_error.h"
#include "flash/algorithms.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_READ_ID = -28;
constexpr ErrorNumber ERROR_PLATFORM_READ_ID = -29;

constexpr LinearAddress DEFAULT_ID_ADDRESS = 0x000E0001;
// The read-ID sequences write at base + 0xAAAA at most; a base above this would wrap
// past 4 GB into conventional memory.
constexpr LinearAddress HIGHEST_COMMAND_BASE = 0xFFFFFFFFu - 0xAAAA;

constexpr std::uint8_t ATMEL = 0x1F;
constexpr std::uint8_t ATMEL_49F002 = 0x08;
constexpr std::uint8_t ATMEL_49F002_SECTOR_ERASE = 0x99;

}  // namespace

void read_flash_id(Program& p) {
    set_checklist_mark(p, MARK_ARROW);
    const PlatformModule m = read_platform_module(p);
    p.flash.maker_id = m.default_maker_id;
    p.flash.part_id = m.default_part_id;
    if (p.run.options & OPT_A) return;

    if (has_procedure(p, Procedure::read_id)) {
        const std::uint16_t r = call_procedure(
            p, Procedure::read_id, {make_word(m.default_part_id, m.default_maker_id), 0});
        if (r == 0) fatal_error(p, ERROR_PLATFORM_READ_ID);
        p.flash.maker_id = low_byte(r);
        p.flash.part_id = high_byte(r);
        return;
    }

    LinearAddress a = m.id_maker_address;
    const LinearAddress b = m.id_part_address;
    if (a == 0 || b == 0) a = DEFAULT_ID_ADDRESS;
    if (a > HIGHEST_COMMAND_BASE) fatal_error(p, ERROR_READ_ID);
    const std::uint16_t r = read_id_by_table(p, a, b);
    if (r == 0) fatal_error(p, ERROR_READ_ID);
    p.flash.maker_id = low_byte(r);
    p.flash.part_id = high_byte(r);
    if ((p.run.options & OPT_SE) && p.flash.maker_id == ATMEL && p.flash.part_id == ATMEL_49F002) {
        p.flash.part_id = ATMEL_49F002_SECTOR_ERASE;
    }
}

std::uint16_t read_id_by_table(Program& p, LinearAddress a, LinearAddress b) {
    for (std::size_t i = 0; i < DEVICE_SLOTS_USABLE; ++i) {
        const FlashDevice& row = p.flash.device_table[i];
        if (row.maker_id == 0) break;
        if (row.algorithm >= ALGORITHM_COUNT) continue;
        const std::uint16_t wanted = make_word(row.part_id, row.maker_id);
        if (algorithm_table[row.algorithm].read_id(p, a, b) == wanted) return wanted;
    }
    return 0;
}

}  // namespace kerfly
