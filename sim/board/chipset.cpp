#include "sim/board/chipset.h"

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
    if (value & RESET_CPU) reset_();
}

void Chipset::install_ports(IoPorts& ports, std::uint16_t flash_control_port) {
    ports.install(
        RESET_CONTROL_PORT, RESET_CONTROL_PORT, "chipset reset control",
        [this](std::uint16_t) { return read_reset_control(); },
        [this](std::uint16_t, std::uint8_t value) { write_reset_control(value); });
    ports.install(
        flash_control_port, flash_control_port, "chipset flash control",
        [this](std::uint16_t) { return flash_control(); },
        [this](std::uint16_t, std::uint8_t value) { write_flash_control(value); });
}

}  // namespace kerfly::sim
