// The machine as its firmware (BIOS, video BIOS, DOS and its drivers) reaches it: memory
// as real-mode code sees it, the interrupt vectors and the services behind them, the I/O
// ports, the clock and the observer. Firmware reaches chips through ports, as real
// firmware does; cycles it makes on behalf of the program take time as the program's do.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ground/hardware.h"
#include "sim/config/machine_config.h"
#include "sim/machine/bus.h"
#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/io_ports.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::sim {

class Firmware {
  public:
    Firmware(const MachineConfig& config, VirtualClock& clock, MachineEvents& events, Bus& bus,
             IoPorts& ports, InterruptTable& interrupts, Hardware& processor)
        : config_(config),
          clock_(clock),
          events_(events),
          bus_(bus),
          ports_(ports),
          interrupts_(interrupts),
          processor_(processor) {}
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    const MachineConfig& config() const { return config_; }
    VirtualClock& clock() { return clock_; }
    std::uint64_t now() const { return clock_.now(); }
    MachineEvents& events() { return events_; }
    Bus& bus() { return bus_; }

    std::uint8_t peek8(std::uint32_t address) { return bus_.peek8(address); }
    void poke8(std::uint32_t address, std::uint8_t value) { bus_.poke8(address, value); }
    std::uint16_t peek16(std::uint32_t address) { return bus_.peek16(address); }
    void poke16(std::uint32_t address, std::uint16_t value) { bus_.poke16(address, value); }
    void peek_block(std::uint32_t address, std::span<std::uint8_t> bytes) {
        bus_.peek_block(address, bytes);
    }
    void poke_block(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        bus_.poke_block(address, bytes);
    }
    std::string peek_string(std::uint32_t address, std::size_t max = 128) {
        return bus_.peek_string(address, max);
    }

    FarPointer vector(std::uint8_t number) { return interrupts_.vector(number); }
    void set_vector(std::uint8_t number, FarPointer pointer) {
        interrupts_.set_vector(number, pointer);
    }
    void install_service(std::uint8_t vector, FarPointer entry, InterruptTable::Service service) {
        interrupts_.install_service(vector, entry, std::move(service));
    }
    void register_service(FarPointer entry, InterruptTable::Service service) {
        interrupts_.register_service(entry, std::move(service));
    }

    // Port and interrupt cycles as the processor makes them, with their time.
    std::uint8_t in8(std::uint16_t port) { return processor_.in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) { processor_.out8(port, value); }
    void interrupt(std::uint8_t vector, Registers& registers) {
        processor_.interrupt(vector, registers);
    }
    // A call through a vector from inside firmware, its time part of the caller's.
    void call(std::uint8_t vector, Registers& registers) { interrupts_.call(vector, registers); }
    // A register look inside a service, its time part of the call's.
    std::uint8_t peek_port(std::uint16_t port) { return ports_.firmware_in8(port); }
    void poke_port(std::uint16_t port, std::uint8_t value) { ports_.firmware_out8(port, value); }

    [[noreturn]] void fault(const std::string& message) { machine_fault(message); }

  private:
    const MachineConfig& config_;
    VirtualClock& clock_;
    MachineEvents& events_;
    Bus& bus_;
    IoPorts& ports_;
    InterruptTable& interrupts_;
    Hardware& processor_;
};

}  // namespace kerfly::sim
