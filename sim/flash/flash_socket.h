// A flash part as a board wires it: where it is decoded, which board lines reach its
// write enable, VPP and boot-block pins, the file that keeps its contents between runs,
// and the faults of the socket itself (power lost at a given bus cycle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/flash/flash_part.h"
#include "sim/machine/machine.h"
#include "sim/config/machine_config.h"

namespace kerfly::sim::flash {

struct CatalogueEntry;

class FlashSocket {
  public:
    // Throws ConfigError when the contents file cannot be read or has the wrong size.
    FlashSocket(Machine& machine, const FlashConfig& config);

    FlashPart& part() { return *part_; }
    const FlashConfig& config() const { return config_; }
    // The row name with single spaces, as messages and the trace show it.
    const std::string& display_name() const { return display_name_; }
    std::uint32_t size_bytes() const { return part_->params().size_bytes; }
    std::uint32_t top_base() const;
    // The legacy window: the part's top, at most 128 KB, ending at 1 MB.
    std::uint32_t legacy_size() const;

    // Maps the part where the board decodes it.
    void map();
    // The chipset's flash control register changed.
    void board_lines(std::uint8_t flash_control);
    std::uint64_t bus_cycles() const { return bus_cycles_; }
    // Writes the contents file, if any, by write-then-rename.
    void save() const;

  private:
    // One address range the part answers in; skip is the part offset of its first byte.
    class Window final : public BusDevice {
      public:
        Window(FlashSocket& socket, std::uint32_t skip) : socket_(socket), skip_(skip) {}
        std::uint8_t bus_read(std::uint32_t offset) override {
            return socket_.read(skip_ + offset);
        }
        void bus_write(std::uint32_t offset, std::uint8_t value) override {
            socket_.write(skip_ + offset, value);
        }

      private:
        FlashSocket& socket_;
        std::uint32_t skip_;
    };

    std::uint8_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint8_t value);
    void count_cycle();

    Machine& machine_;
    FlashConfig config_;
    const CatalogueEntry& entry_;
    std::unique_ptr<FlashPart> part_;
    std::string display_name_;
    bool writes_open_ = false;
    std::uint64_t bus_cycles_ = 0;
    std::unique_ptr<Window> top_window_;
    std::unique_ptr<Window> legacy_window_;
};

}  // namespace kerfly::sim::flash
