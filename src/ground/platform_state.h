// Program-wide values of the platform module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ground/hardware.h"

namespace kerfly {

// The board's procedures, in the order of the module's offset table.
enum class Procedure : std::uint8_t {
    init,
    exit,
    before_block,
    after_block,
    read_flash,
    options,
    read_id,
    check_system,
    reboot,
    verify_image,
};
constexpr std::size_t PROCEDURE_COUNT = 10;

struct PlatformState {
    bool loaded = false;
    // Where the module sits in memory: offset 0 of its own segment.
    LinearAddress module_buffer = 0;
    std::uint16_t module_segment = 0;
    // The block table's offset in the module (0: none).
    std::uint16_t block_table_offset = 0;
    // Entry offsets in the module's segment; empty when the board has no such procedure.
    std::array<std::optional<std::uint16_t>, PROCEDURE_COUNT> procedures{};
};

}  // namespace kerfly
