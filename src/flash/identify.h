// Which known part is in the machine: lookups in the device table, the identification
// phase and the /I image-size check.
#pragma once

#include <cstdint>
#include <string_view>

namespace kerfly {

struct Program;
struct FlashState;
struct FlashDevice;

// The first slot holding both IDs, or -1.
std::int16_t find_device(const FlashState& flash, std::uint8_t maker_id, std::uint8_t part_id);
// The slot's device when the index names a filled slot whose algorithm exists; nullptr
// otherwise.
const FlashDevice* usable_device(const FlashState& flash, std::int16_t index);
// "Not Found" and 0 for an index outside the table or at an empty slot.
std::string_view device_name(const FlashState& flash, std::int16_t index);
std::uint16_t device_size_kb(const FlashState& flash, std::int16_t index);

void identify_flash_part(Program& p);
void check_image_size(Program& p);

}  // namespace kerfly
