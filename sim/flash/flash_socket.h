// A flash part as a board wires it: where it is decoded, how wide its data bus is, which
// board lines reach its write enable, VPP and boot-block pins, the file that keeps its
// contents between runs, and the faults of the socket itself (power lost at a given bus
// cycle). A pass-through socket holds no simulated part: its cycles go to a real one
// through a window of the host (host_window.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/config/machine_config.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/host_window.h"
#include "sim/machine/bus.h"
#include "sim/machine/events.h"
#include "sim/machine/host_pacer.h"

namespace kerfly::sim::flash {

struct CatalogueEntry;

// One cycle as it reached the part (after the write gate and the split of a word on an
// 8-bit socket), kept only while a test logs them.
struct SocketCycle {
    bool write = false;
    bool word = false;
    std::uint32_t offset = 0;
    std::uint16_t value = 0;
    friend bool operator==(const SocketCycle&, const SocketCycle&) = default;
};

class FlashSocket {
  public:
    // power_fail cuts the machine's power (it does not return). The part holds its
    // contents file, or without one its initial contents, or nothing (erased). Throws
    // ConfigError when the file it loads has the wrong size, initial contents cannot be
    // read, a 16-bit socket holds a part without a word mode, or a pass-through window
    // cannot be mapped. pacer holds virtual time behind the host's before each cycle to a
    // pass-through window.
    FlashSocket(VirtualClock& clock, MachineEvents& events,
                std::function<void(const std::string&)> power_fail, const FlashConfig& config,
                HostPacer* pacer = nullptr);

    // False for a pass-through socket, which has no part().
    bool simulated() const { return part_ != nullptr; }
    FlashPart& part() { return *part_; }
    const FlashConfig& config() const { return config_; }
    // The row name with single spaces, as messages and the trace show it.
    const std::string& display_name() const { return display_name_; }
    std::uint32_t size_bytes() const;
    std::uint32_t top_base() const;
    // The legacy window: the part's top, at most 128 KB, ending at 1 MB.
    std::uint32_t legacy_size() const;
    // The part's offset a bus address reaches through the windows the board decodes.
    std::optional<std::uint32_t> offset_at(std::uint32_t address) const;

    // Maps the part where the board decodes it.
    void map(Bus& bus, FastForward::Source source = FastForward::UNKNOWN);
    // The chipset's flash control register changed.
    void board_lines(std::uint8_t flash_control);
    std::uint64_t bus_cycles() const { return bus_cycles_; }
    // Writes the contents file, if any, by write-then-rename.
    void save() const;
    // The top bytes of what the part holds, read as POST reads them for its shadow copy.
    std::vector<std::uint8_t> top_bytes(std::uint32_t count) const;

    void log_cycles(bool on) { log_cycles_ = on; }
    const std::vector<SocketCycle>& cycle_log() const { return cycle_log_; }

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
        std::uint16_t bus_read16(std::uint32_t offset) override {
            return socket_.read16(skip_ + offset);
        }
        void bus_write16(std::uint32_t offset, std::uint16_t value) override {
            socket_.write16(skip_ + offset, value);
        }

      private:
        FlashSocket& socket_;
        std::uint32_t skip_;
    };

    std::uint8_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint8_t value);
    // A 16-bit bus cycle: one word cycle on a 16-bit socket; on an 8-bit one the chipset
    // makes two byte cycles, low byte first, the second a bus cycle later.
    std::uint16_t read16(std::uint32_t offset);
    void write16(std::uint32_t offset, std::uint16_t value);
    void count_cycle();
    void pace();
    // What reaches the part or the real window.
    std::uint8_t part_read(std::uint32_t offset);
    void part_write(std::uint32_t offset, std::uint8_t value);
    std::uint16_t part_read16(std::uint32_t offset);
    void part_write16(std::uint32_t offset, std::uint16_t value);
    void note(bool write, bool word, std::uint32_t offset, std::uint16_t value) {
        if (log_cycles_) cycle_log_.push_back({write, word, offset, value});
    }
    // Loads the part from a host file; false when there is none to read, unless required.
    // `key` is the description's key that names the file, for the refusal.
    bool load_file(const std::filesystem::path& file, const char* key, bool required);
    void check_size(const char* key, const std::filesystem::path& source, std::size_t size) const;

    VirtualClock& clock_;
    MachineEvents& events_;
    std::function<void(const std::string&)> power_fail_;
    FlashConfig config_;
    const CatalogueEntry* entry_;  // null for a pass-through window without a part name
    std::unique_ptr<HostWindow> host_;
    HostPacer* pacer_;
    std::unique_ptr<FlashPart> part_;
    std::string display_name_;
    bool writes_open_ = false;
    std::uint64_t bus_cycles_ = 0;
    std::unique_ptr<Window> top_window_;
    std::unique_ptr<Window> legacy_window_;
    bool log_cycles_ = false;
    std::vector<SocketCycle> cycle_log_;
};

}  // namespace kerfly::sim::flash
