// The image buffer and the two ways it is filled: from the image file, or from the
// flash part through a block reader.
#pragma once

#include <cstdint>

#include "ground/hardware.h"

namespace kerfly {

struct Program;

// Phases: each does its work only in its own update mode and returns at once otherwise.
void load_image_from_file(Program& p);
// Called a second time by the acceptance rules' hand-over; it then reuses the buffers
// of the first call.
void load_image_from_system(Program& p);

// Copies the next 64 KB of the part into buffer: the index of the block after it, 0
// after the last one, or negative when it cannot deliver. Index 0 with reserved 0
// starts over. The board's reader when the module has one, else the built-in one.
std::int16_t read_flash_block(Program& p, std::uint16_t block_index, std::uint16_t reserved,
                              FarPointer buffer);
// The built-in reader: the image's bytes where the image ends at the top of the part's
// mapping (4 GB, or 1 MB when the module's table places the part below it), 64 KB a
// block from image byte 0; a last block of less holds only what is left. Negative on a
// read-back that differs or a table that names no block of the part; the caller raises
// the error after its own clean-up.
std::int16_t default_read_flash_block(Program& p, std::uint16_t block_index, std::uint16_t reserved,
                                      FarPointer buffer);

// A 64 KB read buffer is filled with 0xAAAA5555 before each call: a reader that copied
// nothing leaves it, so a block it never delivered cannot pass for one it did.
void fill_unread(Hardware& hw, LinearAddress buffer);
bool still_unread(Hardware& hw, LinearAddress buffer);

// Result of the built-in reader when the copy did not read back equal.
constexpr std::int16_t READ_BLOCK_COPY_FAILED = -33;
// Result of the built-in reader when the table names no block to read from.
constexpr std::int16_t READ_BLOCK_NO_BLOCKS = -6;
constexpr const char* READ_FLASH_FAILED_TEXT =
    "Error occurred while attempting to read data from flash part";

}  // namespace kerfly
