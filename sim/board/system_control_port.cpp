/*
 * Keeps the written byte without its reset bit and reports a gate change before pulsing reset.
 */
#include "sim/board/system_control_port.h"

#include "sim/machine/bits.h"

namespace kerfly::sim {

void SystemControlPort::write(std::uint8_t value) {
    const bool a20_before = a20();
    value_ = without_bits(value, RESET);
    if (a20() != a20_before) a20_changed_();
    if (value & RESET) reset_();
}

}  // namespace kerfly::sim
