// The memory bus: a 4 KB page map of RAM, ROM and devices, the A20 gate, and every
// cycle the processor makes on it. Cycles from the program are checked against the
// processor's segment limits (above 1 MB only in flat mode) and take virtual time;
// firmware's own reads and writes (peek/poke) are neither checked nor timed, their
// cost is part of a service call's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ground/hardware.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/clock.h"
#include "sim/machine/fast_forward.h"

namespace kerfly::sim {

class Bus {
  public:
    static constexpr std::uint32_t PAGE_SIZE = 4096;
    static constexpr std::uint32_t UNMAPPED_CYCLE_NS = 375;

    explicit Bus(VirtualClock& clock);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Maps host memory or a device over [base, base + size); size a multiple of 4 KB.
    // A later mapping covers an earlier one.
    void map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* memory, bool writable,
                    std::uint32_t cycle_ns);
    // source: the device's timing for fast-forward (FastForward::UNKNOWN: none stated).
    void map_device(std::uint32_t base, std::uint32_t size, BusDevice* device,
                    std::uint32_t cycle_ns, FastForward::Source source = FastForward::UNKNOWN);
    // Device reads and every write are reported to it from now on.
    void attach(FastForward* fast_forward) { fast_forward_ = fast_forward; }

    bool a20() const { return a20_; }
    void set_a20(bool open) { a20_ = open; }
    // A data segment with a 4 GB limit is loaded: linear addresses above 1 MB are reachable.
    bool flat() const { return flat_; }
    void set_flat(bool flat) { flat_ = flat; }

    // The program's cycles. Block forms behave as their byte cycles in rising order.
    std::uint8_t read8(LinearAddress address);
    void write8(LinearAddress address, std::uint8_t value);
    std::uint16_t read16(LinearAddress address);
    void write16(LinearAddress address, std::uint16_t value);
    void copy(LinearAddress destination, LinearAddress source, std::uint32_t count);
    std::uint32_t compare(LinearAddress first, LinearAddress second, std::uint32_t count);
    std::uint32_t find(LinearAddress area, std::uint32_t count, std::uint8_t value);
    void read_block(LinearAddress address, std::span<std::uint8_t> bytes);
    void write_block(LinearAddress address, std::span<const std::uint8_t> bytes);

    // The program's cycles so far (a block operation counts one per byte and stream).
    std::uint64_t cycles() const { return cycles_; }

    // Memory as real-mode firmware sees it: A20 applied, no clock, no mode checks.
    std::uint8_t peek8(std::uint32_t address);
    void poke8(std::uint32_t address, std::uint8_t value);
    std::uint16_t peek16(std::uint32_t address);
    void poke16(std::uint32_t address, std::uint16_t value);
    void peek_block(std::uint32_t address, std::span<std::uint8_t> bytes);
    void poke_block(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // NUL-terminated string at a real-mode address, at most max characters.
    std::string peek_string(std::uint32_t address, std::size_t max = 128);

  private:
    struct Region {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        std::uint8_t* memory = nullptr;
        BusDevice* device = nullptr;
        bool writable = false;
        std::uint32_t cycle_ns = 0;
        FastForward::Source source = FastForward::UNKNOWN;
    };
    // One address stream of a block operation, split at page and region bounds.
    struct Stream {
        LinearAddress start;
        const char* what;
    };
    struct Piece {
        Region* region;
        std::uint32_t address;  // on the bus, A20 applied
    };

    void map_region(const Region& region);
    std::uint32_t bus_address(LinearAddress address, const char* what);
    std::uint32_t gate(std::uint32_t address) const;
    Region& region_at(std::uint32_t address) { return regions_[page_map_[address >> 12]]; }
    // The device region an aligned word cycle at address falls in whole, with its bus
    // address; null when the cycle takes two byte cycles instead.
    Region* word_device(LinearAddress address, std::uint32_t& bus_address_out, const char* what);
    void before_device_read(const Region& r) {
        if (fast_forward_) fast_forward_->before_read(r.source);
    }
    void before_write() {
        if (fast_forward_) fast_forward_->wait_over();
    }
    void take_cycles(std::uint64_t count, std::uint64_t ns) {
        cycles_ += count;
        clock_.advance(ns);
    }
    std::uint8_t access_read(Region& r, std::uint32_t address);
    void access_write(Region& r, std::uint32_t address, std::uint8_t value);
    // Calls visit(pieces, done, run) for runs that stay inside one page and region in
    // every stream, until it returns false.
    template <std::size_t N, typename Visit>
    void for_each_run(const Stream (&streams)[N], std::uint32_t count, Visit visit);

    VirtualClock& clock_;
    std::vector<Region> regions_;
    std::vector<std::uint16_t> page_map_;  // 4 KB page -> region index
    bool a20_ = false;
    bool flat_ = false;
    FastForward* fast_forward_ = nullptr;
    std::uint64_t cycles_ = 0;
};

}  // namespace kerfly::sim
