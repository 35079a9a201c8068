// The simulated PC as the program sees it (it implements Hardware), and the composition
// root that builds and wires its parts: the bus, the processor state, the port space,
// the interrupt vectors, the chips, the BIOS, DOS and the flash parts. The parts know
// nothing of the machine; each gets the lines it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ground/hardware.h"
#include "sim/board/keys.h"
#include "sim/board/post_code_latch.h"
#include "sim/config/machine_config.h"
#include "sim/dos/program_layout.h"
#include "sim/machine/bus.h"
#include "sim/machine/clock.h"
#include "sim/machine/event_relay.h"
#include "sim/machine/fast_forward.h"
#include "sim/machine/firmware.h"
#include "sim/machine/host_access.h"
#include "sim/machine/host_pacer.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/io_ports.h"
#include "sim/machine/machine_stop.h"
#include "sim/machine/processor.h"

namespace kerfly::sim {

class Rtc;
class Pic;
class PitSpeaker;
class Keyboard;
class KeyboardController;
class SystemControlPort;
class Vga;
class Bios;
class VideoBios;
class Dos;
class MemoryManagers;
class Chipset;
class BoardCode;
namespace flash {
class FlashSocket;
}

class Machine final : public kerfly::Hardware {
  public:
    // host: what of the host's hardware the description may pass through; without it a
    // description that passes anything through is refused (ConfigError).
    explicit Machine(MachineConfig config, const HostAccess* host = nullptr);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- Hardware ---
    std::uint8_t in8(std::uint16_t port) override { return ports_.in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) override { ports_.out8(port, value); }
    std::uint16_t in16(std::uint16_t port) override;
    void in8_times(std::uint16_t port, std::uint32_t count) override {
        ports_.in8_times(port, count);
    }
    void out16(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t read8(LinearAddress address) override { return bus_.read8(address); }
    void write8(LinearAddress address, std::uint8_t value) override { bus_.write8(address, value); }
    std::uint16_t read16(LinearAddress address) override { return bus_.read16(address); }
    void write16(LinearAddress address, std::uint16_t value) override {
        bus_.write16(address, value);
    }
    void copy(LinearAddress destination, LinearAddress source, std::uint32_t count) override {
        bus_.copy(destination, source, count);
    }
    std::uint32_t compare(LinearAddress first, LinearAddress second, std::uint32_t count) override {
        return bus_.compare(first, second, count);
    }
    std::uint32_t find(LinearAddress area, std::uint32_t count, std::uint8_t value) override {
        return bus_.find(area, count, value);
    }
    void read_block(LinearAddress address, std::span<std::uint8_t> bytes) override {
        bus_.read_block(address, bytes);
    }
    void write_block(LinearAddress address, std::span<const std::uint8_t> bytes) override {
        bus_.write_block(address, bytes);
    }
    void interrupt(std::uint8_t vector, Registers& registers) override;
    std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset,
                           std::span<const std::uint16_t> words, std::string_view procedure,
                           std::uint32_t code_size) override;
    void disable_interrupts() override { processor_.disable_interrupts(); }
    void enable_interrupts() override { processor_.enable_interrupts(); }
    void halt() override;
    void load_descriptor_table(LinearAddress base, std::uint16_t limit) override {
        processor_.load_descriptor_table(base, limit);
    }
    std::uint32_t read_cr0() override { return processor_.read_cr0(); }
    void write_cr0(std::uint32_t value) override { processor_.write_cr0(value); }
    void far_jump(std::uint16_t segment_or_selector) override {
        processor_.far_jump(segment_or_selector);
    }
    void load_segment(SegmentRegister reg, std::uint16_t value) override {
        processor_.load_segment(reg, value);
    }
    std::uint16_t segment(SegmentRegister reg) override { return processor_.segment(reg); }
    std::uint16_t data_segment() override;
    std::vector<std::string> arguments() override;

    // --- the parts, for the runner, the host and tests ---
    const MachineConfig& config() const { return config_; }
    VirtualClock& clock() { return clock_; }
    std::uint64_t now() const { return clock_.now(); }
    MachineEvents& events() { return relay_; }
    void set_events(MachineEvents* events) { relay_.set_target(events); }
    MachineEvents* observer() const { return relay_.target(); }

    Bus& bus() { return bus_; }
    Processor& processor() { return processor_; }
    IoPorts& ports() { return ports_; }
    InterruptTable& interrupts() { return interrupts_; }
    Firmware& firmware() { return firmware_; }
    Typist& typist() { return typist_; }
    PostCodeLatch& post_codes() { return post_codes_; }
    Rtc& rtc() { return *rtc_; }
    Pic& pic() { return *pic_; }
    PitSpeaker& speaker() { return *speaker_; }
    Keyboard& keyboard() { return *keyboard_; }
    KeyboardController& kbc() { return *kbc_; }
    SystemControlPort& system_control() { return *system_control_; }
    Chipset& chipset() { return *chipset_; }
    Vga& vga() { return *vga_; }
    VideoBios& video_bios() { return *video_bios_; }
    Bios& bios() { return *bios_; }
    Dos& dos() { return *dos_; }
    // The flash parts of the description, in its order.
    const std::vector<std::unique_ptr<flash::FlashSocket>>& flash_sockets() const {
        return flash_sockets_;
    }

    // Shorthands for what tests and the host ask most.
    const ProgramLayout& layout() const;
    bool a20_enabled() const { return bus_.a20(); }
    bool flat() const { return bus_.flat(); }
    bool interrupts_enabled() const { return processor_.interrupts_enabled(); }
    bool protected_mode() const { return processor_.protected_mode(); }
    bool nmi_enabled() const;
    const std::vector<CheckpointWrite>& checkpoints() const { return post_codes_.writes(); }
    void log_ports(bool on) { ports_.log_ports(on); }
    const FastForward& fast_forward() const { return fast_forward_; }
    // Present while the machine reaches the host's hardware.
    const HostPacer* pacer() const { return pacer_.get(); }
    // Bus and port cycles the program has made.
    std::uint64_t cycles() const { return bus_.cycles() + ports_.cycles(); }
    const std::vector<PortAccess>& port_log() const { return ports_.port_log(); }
    const std::string& standard_output() const;

    // The power fails: every flash part keeps what it had, half-changed cells included.
    [[noreturn]] void power_loss(const std::string& message);
    // Called by the runner when the machine has stopped: closes open tones, lifts the
    // time limit.
    void power_off();
    // Writes what the machine keeps from run to run (CMOS, flash contents) back, each
    // file atomically.
    void save_state();

  private:
    void pass_ports_through(const HostAccess* host);
    void install_flash();
    void time_devices();
    void update_a20();

    MachineConfig config_;
    VirtualClock clock_;
    FastForward fast_forward_;
    std::unique_ptr<HostPacer> pacer_;
    EventRelay relay_;
    Bus bus_;
    Processor processor_;
    IoPorts ports_;
    InterruptTable interrupts_;
    Firmware firmware_;
    Typist typist_;
    PostCodeLatch post_codes_;
    std::vector<std::uint8_t> ram_;

    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<PitSpeaker> speaker_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<KeyboardController> kbc_;
    std::unique_ptr<SystemControlPort> system_control_;
    std::unique_ptr<Chipset> chipset_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<VideoBios> video_bios_;
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<MemoryManagers> memory_managers_;
    std::unique_ptr<Dos> dos_;
    std::vector<std::unique_ptr<flash::FlashSocket>> flash_sockets_;
    std::unique_ptr<BoardCode> board_code_;
};

}  // namespace kerfly::sim
