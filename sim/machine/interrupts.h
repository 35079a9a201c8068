// The real-mode interrupt vector table in RAM and the firmware services its vectors
// point at. A service is found by the address a vector holds, so a program or driver
// that hooks a vector really takes it over.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "ground/hardware.h"
#include "sim/machine/bus.h"

namespace kerfly::sim {

class InterruptTable {
  public:
    using Service = std::function<void(Registers&)>;

    explicit InterruptTable(Bus& bus) : bus_(bus) {}

    FarPointer vector(std::uint8_t number);
    void set_vector(std::uint8_t number, FarPointer pointer);
    // A service at entry, reached through the vector.
    void install_service(std::uint8_t vector, FarPointer entry, Service service);
    // The same, without setting the vector (a handler something else points at).
    void register_service(FarPointer entry, Service service);

    // Runs what the vector points at; a vector to nothing the machine knows is a crash.
    void call(std::uint8_t number, Registers& registers);

  private:
    Bus& bus_;
    std::unordered_map<std::uint32_t, Service> services_;
};

}  // namespace kerfly::sim
