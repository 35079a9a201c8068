#include "sim/board/chipset.h"

#include "sim/machine/machine.h"

namespace kerfly::sim {

namespace {
constexpr std::uint8_t FLASH_CONTROL_BITS =
    Chipset::FLASH_WRITE_ENABLE | Chipset::FLASH_VPP_12V | Chipset::FLASH_BOOT_BLOCK_UNLOCK;
// Bit 1 chooses a hard reset, bit 3 a full one; both are kept for reading back.
constexpr std::uint8_t RESET_CONTROL_BITS = 0x0A;
}  // namespace

void Chipset::write_flash_control(std::uint8_t value) {
    const auto next = static_cast<std::uint8_t>(value & FLASH_CONTROL_BITS);
    if (next == flash_control_) return;
    flash_control_ = next;
    for (const auto& watcher : watchers_) watcher(flash_control_);
}

void Chipset::write_reset_control(std::uint8_t value) {
    reset_control_ = static_cast<std::uint8_t>(value & RESET_CONTROL_BITS);
    if (value & RESET_CPU) machine_.reset_pulse("reset control register 0xCF9");
}

}  // namespace kerfly::sim
