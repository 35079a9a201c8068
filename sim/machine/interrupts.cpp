#include "sim/machine/interrupts.h"

#include "sim/machine/hex.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::sim {

FarPointer InterruptTable::vector(std::uint8_t number) {
    const std::uint32_t at = number * 4u;
    return {bus_.peek16(at + 2), bus_.peek16(at)};
}

void InterruptTable::set_vector(std::uint8_t number, FarPointer pointer) {
    const std::uint32_t at = number * 4u;
    bus_.poke16(at, pointer.offset);
    bus_.poke16(at + 2, pointer.segment);
}

void InterruptTable::register_service(FarPointer entry, Service service) {
    services_[entry.segment * 16u + entry.offset] = std::move(service);
}

void InterruptTable::install_service(std::uint8_t number, FarPointer entry, Service service) {
    register_service(entry, std::move(service));
    set_vector(number, entry);
}

void InterruptTable::call(std::uint8_t number, Registers& registers) {
    const FarPointer v = vector(number);
    if (is_null(v)) {
        machine_fault("INT " + hex(number, 2) +
                      "h through a null vector (0000:0000): the processor would run the vector "
                      "table as code");
    }
    const auto it = services_.find(v.segment * 16u + v.offset);
    if (it == services_.end()) {
        machine_fault("INT " + hex(number, 2) + "h to " + hex(v.segment, 4) + ":" +
                      hex(v.offset, 4) + ": no firmware service there");
    }
    // The handler may replace itself; keep it alive for the call.
    const Service service = it->second;
    service(registers);
}

}  // namespace kerfly::sim
