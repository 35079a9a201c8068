// Proof that the image is intact before anything is written: the board's own check, or
// the standard, extended and POST sums the image's blocks describe.
#pragma once

#include <cstdint>

namespace kerfly {

struct Program;

void verify_image_checksum(Program& p);
// Whether the image's standard sum and its extended or POST sum come out right, as the
// check would find them; quiet, whatever the switches.
bool image_sums_hold(Program& p);
// Makes the extended sum zero again after bytes of the image changed.
void fix_extended_checksum(Program& p);

// The image offset a sum loop reads for i, given its range start.
std::uint32_t swap_offset(const Program& p, std::uint32_t i, std::uint32_t start);

}  // namespace kerfly
