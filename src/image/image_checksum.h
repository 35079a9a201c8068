// Proof that the image is intact before anything is written: the board's own check, or
// the standard, extended and POST sums the image's blocks describe.
#pragma once

#include <cstdint>
#include <optional>

namespace kerfly {

struct Program;

void verify_image_checksum(Program& p);
// Whether the image's standard sum and its extended or POST sum come out right, as the
// check would find them; quiet, whatever the switches.
bool image_sums_hold(Program& p);
// Makes the extended sum zero again after bytes of the image changed.
void fix_extended_checksum(Program& p);
// Whether the extended sum fix_extended_checksum would rewrite is zero now, whatever the
// major version.
bool extended_sum_holds(Program& p);

// The standard sum as the check computes it; none without "BCPSYS" or with a range the
// image cannot hold.
std::optional<std::uint8_t> standard_sum(Program& p);
// Image offset of the byte an image keeps for balancing its standard sum: where the
// standard range begins below the extended one, the last byte before the extended range,
// when the standard sum reads it and no other sum does. None otherwise: there no byte can
// take back a change of the standard sum without moving the extended one.
std::optional<std::uint32_t> standard_balance_byte(Program& p);

// The image offset a sum loop reads for i, given its range start.
std::uint32_t swap_offset(const Program& p, std::uint32_t i, std::uint32_t start);

}  // namespace kerfly
