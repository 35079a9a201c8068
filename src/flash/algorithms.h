// The flash algorithms: four operations per row, indexed by a device's algorithm field.
#pragma once

#include <array>
#include <cstdint>

#include "ground/flash_device.h"
#include "ground/hardware.h"

namespace kerfly {

struct Program;

// target, source, length in bytes, source step per byte (0 = the same source byte).
// Returns 0 or a flash error number, after recording the failing address.
using FlashOp = std::int16_t (*)(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t step);
// command base, ID address; device byte high, maker byte low.
using ReadIdOp = std::uint16_t (*)(Program& p, LinearAddress base, LinearAddress id_address);

struct AlgorithmOps {
    FlashOp zero;
    FlashOp erase;
    FlashOp program;
    ReadIdOp read_id;
};

// Results of a FlashOp.
constexpr std::int16_t FLASH_WRITE_FAILED = -34;
constexpr std::int16_t FLASH_ERASE_FAILED = -35;
constexpr std::int16_t FLASH_VPP_LOW = -36;
constexpr std::int16_t FLASH_ERASE_SEQUENCE = -37;

// Fills every cell an algorithm lacks: does nothing, returns 0.
std::int16_t no_flash_op(Program& p, LinearAddress target, LinearAddress source,
                         std::uint32_t length, std::uint32_t step);

extern const std::array<AlgorithmOps, ALGORITHM_COUNT> algorithm_table;

// Whether the row's erase clears the whole part, whatever block it is given.
bool erases_whole_part(const AlgorithmOps& ops);

// Unlock-sequence routines.
std::int16_t program_jedec_std(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t);
std::int16_t program_jedec_wide(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t);
std::int16_t program_jedec_short(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t program_jedec_swapped(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                   std::uint32_t);
std::int16_t program_jedec_settle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t);
std::int16_t program_jedec_dq7(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t);
std::int16_t program_jedec_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t);
std::int16_t program_jedec_pause(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t page_write_128(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t page_write_256(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t page_write_128_wait(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t page_zero_128(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t page_zero_256(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t sector_erase_std(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t sector_erase_wide(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t);
std::int16_t sector_erase_short(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t);
std::int16_t sector_erase_swapped(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t);
std::int16_t chip_erase_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                               std::uint32_t);
std::int16_t sector_erase_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t sector_erase_pause(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t);
std::int16_t sector_erase_512(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t sector_erase_1k(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t sector_erase_4k(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::uint16_t read_id_jedec(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_quick(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_six(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_wide(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_short(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_swapped(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_next(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_jedec_bank(Program&, LinearAddress, LinearAddress);

// Single-cycle command routines.
std::int16_t program_embedded(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t erase_embedded(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t program_pulse(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t erase_pulse(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t program_pulse_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                  std::uint32_t);
std::int16_t erase_pulse_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                std::uint32_t);
std::int16_t program_status(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t program_status_word(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t erase_status(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t erase_status_unlock(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::int16_t program_byte_dq7(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t erase_sector_256(Program&, LinearAddress, LinearAddress, std::uint32_t, std::uint32_t);
std::int16_t program_byte_toggle(Program&, LinearAddress, LinearAddress, std::uint32_t,
                                 std::uint32_t);
std::uint16_t read_id_single(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_single_word(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_repeat(Program&, LinearAddress, LinearAddress);
std::uint16_t read_id_single_x16(Program&, LinearAddress, LinearAddress);

}  // namespace kerfly
