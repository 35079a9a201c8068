// The simulated PC: processor state of the mode switches, bus and memory map, I/O
// port map, firmware service dispatch, and the devices. Implements Hardware.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/hardware.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/clock.h"
#include "sim/machine/events.h"
#include "sim/board/keys.h"
#include "sim/config/machine_config.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::sim {

class Rtc;
class Pic;
class PitSpeaker;
class KeyboardController;
class SystemControlPort;
class Vga;
class Bios;
class Dos;
class MemoryManagers;
class Chipset;
namespace flash {
class FlashSocket;
}

// Where the program sits in conventional memory, as DOS loaded it.
struct ProgramLayout {
    std::uint16_t psp_segment = 0x1000;
    std::uint16_t code_segment = 0x1010;
    std::uint16_t data_segment = 0x2010;  // 64 KB, shared with the stack
    std::uint16_t end_segment = 0x3010;   // first paragraph after the program
};

struct CheckpointWrite {
    std::uint64_t t_ns = 0;
    std::uint8_t code = 0;
};

// One recorded port access, kept only while port logging is on.
struct PortAccess {
    std::uint64_t t_ns = 0;
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    bool write = false;
};

class Machine final : public kerfly::Hardware {
public:
    explicit Machine(MachineConfig config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- Hardware ---
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t in16(std::uint16_t port) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t read8(LinearAddress address) override;
    void write8(LinearAddress address, std::uint8_t value) override;
    std::uint16_t read16(LinearAddress address) override;
    void write16(LinearAddress address, std::uint16_t value) override;
    void copy(LinearAddress destination, LinearAddress source, std::uint32_t count) override;
    std::uint32_t compare(LinearAddress first, LinearAddress second, std::uint32_t count) override;
    std::uint32_t find(LinearAddress area, std::uint32_t count, std::uint8_t value) override;
    void read_block(LinearAddress address, std::span<std::uint8_t> bytes) override;
    void write_block(LinearAddress address, std::span<const std::uint8_t> bytes) override;
    void interrupt(std::uint8_t vector, Registers& registers) override;
    std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset,
                           std::span<const std::uint16_t> words) override;
    void disable_interrupts() override;
    void enable_interrupts() override;
    void halt() override;
    void load_descriptor_table(LinearAddress base, std::uint16_t limit) override;
    std::uint32_t read_cr0() override;
    void write_cr0(std::uint32_t value) override;
    void far_jump(std::uint16_t segment_or_selector) override;
    void load_segment(SegmentRegister reg, std::uint16_t value) override;
    std::uint16_t segment(SegmentRegister reg) override;
    std::uint16_t data_segment() override;
    std::vector<std::string> arguments() override;

    // --- for devices, firmware services, the runner, the host and tests ---
    const MachineConfig& config() const { return config_; }
    VirtualClock& clock() { return clock_; }
    std::uint64_t now() const { return clock_.now(); }
    MachineEvents& events() { return *events_; }
    void set_events(MachineEvents* events);
    const ProgramLayout& layout() const { return layout_; }

    // Stops the machine; never return.
    [[noreturn]] void fault(const std::string& message);
    [[noreturn]] void reset_pulse(const std::string& source);
    [[noreturn]] void dos_exit(int code);
    [[noreturn]] void power_loss(const std::string& message);

    // Memory as real-mode firmware sees it: A20 applied, no clock, no mode checks.
    std::uint8_t peek8(std::uint32_t address);
    void poke8(std::uint32_t address, std::uint8_t value);
    std::uint16_t peek16(std::uint32_t address);
    void poke16(std::uint32_t address, std::uint16_t value);
    void peek_block(std::uint32_t address, std::span<std::uint8_t> bytes);
    void poke_block(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // NUL-terminated string at a real-mode address, at most max characters.
    std::string peek_string(std::uint32_t address, std::size_t max = 128);

    // The shadowed BIOS at 0xE0000-0xFFFFF; read-only on the bus, written here by POST.
    std::span<std::uint8_t> bios_area() { return bios_area_; }
    // Maps a bus device over [base, base + size); size a multiple of 4 KB.
    void map_device(std::uint32_t base, std::uint32_t size, BusDevice* device,
                    std::uint32_t cycle_ns);
    // Maps host memory over [base, base + size).
    void map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* memory, bool writable,
                    std::uint32_t cycle_ns);

    // Firmware service reached through an interrupt vector pointing at entry.
    using Service = std::function<void(Registers&)>;
    void install_service(std::uint8_t vector, FarPointer entry, Service service);
    // The same, without setting the vector (a handler something else points at).
    void register_service(FarPointer entry, Service service);
    FarPointer vector(std::uint8_t number);
    void set_vector(std::uint8_t number, FarPointer pointer);

    // Keys: the queue from the description and --keys, then the key source, then Enter.
    void queue_key(const KeyStroke& key);
    void set_key_source(std::function<std::optional<KeyStroke>()> source);
    // The person presses the next key now.
    KeyStroke press_next_key();
    const std::vector<KeyStroke>& keys_pressed() const { return keys_pressed_; }

    bool a20_enabled() const { return a20_; }
    // Devices that gate A20 call this after changing their gate.
    void update_a20();
    bool flat() const { return flat_; }
    bool interrupts_enabled() const { return interrupts_enabled_; }
    bool protected_mode() const { return (cr0_ & CR0_PROTECTION_ENABLE) != 0; }
    bool nmi_enabled() const;

    const std::vector<CheckpointWrite>& checkpoints() const { return checkpoints_; }
    std::uint64_t port80_reads() const { return port80_reads_; }
    // Keeps every port access in port_log() from now on.
    void log_ports(bool on) { log_ports_ = on; }
    const std::vector<PortAccess>& port_log() const { return port_log_; }
    // What the program wrote to its standard output.
    const std::string& standard_output() const { return stdout_; }
    void write_standard_output(std::string_view text);
    void set_output_sink(std::function<void(std::string_view)> sink);

    // Called by the runner when the machine has stopped: closes open tones.
    void power_off();
    // Writes what the machine keeps from run to run (CMOS, flash contents) back, each
    // file atomically.
    void save_state();

    Rtc& rtc() { return *rtc_; }
    Pic& pic() { return *pic_; }
    PitSpeaker& speaker() { return *speaker_; }
    KeyboardController& kbc() { return *kbc_; }
    SystemControlPort& system_control() { return *system_control_; }
    Vga& vga() { return *vga_; }
    Bios& bios() { return *bios_; }
    Dos& dos() { return *dos_; }
    Chipset& chipset() { return *chipset_; }
    // The flash parts of the description, in its order.
    const std::vector<std::unique_ptr<flash::FlashSocket>>& flash_sockets() const {
        return flash_sockets_;
    }

private:
    struct Region {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        std::uint8_t* memory = nullptr;
        BusDevice* device = nullptr;
        bool writable = false;
        std::uint32_t cycle_ns = 0;
    };
    struct SegmentState {
        std::uint16_t value = 0;
        std::uint32_t base = 0;
        std::uint32_t limit = 0xFFFF;
    };

    std::uint32_t bus_address(LinearAddress address, const char* what);
    Region& region_at(std::uint32_t address) { return regions_[page_map_[address >> 12]]; }
    void map_region(const Region& region);
    void update_flat();
    void show_command_prompt();
    void install_flash();
    SegmentState& segment_state(SegmentRegister reg);
    struct DescriptorFields {
        std::uint32_t base;
        std::uint32_t limit;
        std::uint8_t access;
    };
    DescriptorFields read_descriptor(std::uint16_t selector, const char* use);
    // Splits [address, address + count) into runs inside one page and region.
    template <typename Visit>
    void for_each_run(LinearAddress address, std::uint32_t count, const char* what, Visit visit);

    MachineConfig config_;
    VirtualClock clock_;
    MachineEvents no_events_;
    MachineEvents* events_ = &no_events_;
    ProgramLayout layout_;

    std::vector<std::uint8_t> ram_;
    std::vector<std::uint8_t> bios_area_;  // 0xE0000-0xFFFFF, read-only
    std::vector<Region> regions_;
    std::vector<std::uint16_t> page_map_;  // 4 KB page -> region index

    std::array<SegmentState, 6> segments_{};
    std::uint32_t cr0_ = 0x00000010;
    std::uint32_t gdt_base_ = 0;
    std::uint16_t gdt_limit_ = 0;
    bool interrupts_enabled_ = true;
    bool flat_ = false;
    bool a20_ = false;

    std::unordered_map<std::uint32_t, Service> services_;

    std::deque<KeyStroke> key_queue_;
    std::function<std::optional<KeyStroke>()> key_source_;
    std::vector<KeyStroke> keys_pressed_;

    std::vector<CheckpointWrite> checkpoints_;
    std::uint8_t last_checkpoint_ = 0xFF;
    std::uint64_t port80_reads_ = 0;
    std::uint64_t port_cycles_ = 0;
    bool log_ports_ = false;
    std::vector<PortAccess> port_log_;
    std::string stdout_;
    std::function<void(std::string_view)> output_sink_;

    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<PitSpeaker> speaker_;
    std::unique_ptr<KeyboardController> kbc_;
    std::unique_ptr<SystemControlPort> system_control_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<MemoryManagers> memory_managers_;
    std::unique_ptr<Chipset> chipset_;
    std::vector<std::unique_ptr<flash::FlashSocket>> flash_sockets_;
};

}  // namespace kerfly::sim
