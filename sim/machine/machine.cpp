#include "sim/machine/machine.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "sim/bios/bios.h"
#include "sim/bios/video_bios.h"
#include "sim/board/chipset.h"
#include "sim/board/i8042.h"
#include "sim/board/keyboard.h"
#include "sim/board/pic.h"
#include "sim/board/pit_speaker.h"
#include "sim/board/rtc.h"
#include "sim/board/system_control_port.h"
#include "sim/board/vga.h"
#include "sim/config/saved_file.h"
#include "sim/dos/dos.h"
#include "sim/dos/memory_managers.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/board_code.h"
#include "sim/machine/hex.h"

namespace kerfly::sim {

namespace {

constexpr std::uint32_t RAM_CYCLE_NS = 15;
// Entry, dispatch and return of a firmware service.
constexpr std::uint64_t SERVICE_CALL_NS = 2 * NS_PER_US;

constexpr std::uint32_t ONE_MB = 0x100000;
constexpr std::uint32_t CONVENTIONAL_TOP = 0xA0000;

constexpr std::uint8_t IRQ0_TIMER = 0x01;

}  // namespace

const char* how_name(Ending how) {
    switch (how) {
        case Ending::exit:
            return "exit";
        case Ending::reset:
            return "reset";
        case Ending::halt:
            return "halt";
        case Ending::time_limit:
            return "time-limit";
        case Ending::fault:
            return "fault";
        case Ending::power_loss:
            return "power-loss";
        case Ending::returned:
            return "returned";
        case Ending::signal:
            return "signal";
    }
    return "fault";
}

void VirtualClock::limit_reached() const {
    throw MachineStop{
        Ending::time_limit, 0,
        "virtual time limit of " + std::to_string(limit_ns_ / NS_PER_S) + " s reached"};
}

Machine::Machine(MachineConfig config, const HostAccess* host)
    : config_(std::move(config)),
      clock_(config_.time_limit_s * NS_PER_S),
      fast_forward_(clock_),
      pacer_(passes_through(config_) && host ? std::make_unique<HostPacer>(clock_, host->clock)
                                             : nullptr),
      bus_(clock_),
      processor_(clock_, bus_),
      ports_(clock_, relay_),
      interrupts_(bus_),
      firmware_(config_, clock_, relay_, bus_, ports_, interrupts_, *this),
      typist_(relay_),
      post_codes_(clock_, relay_) {
    pass_ports_through(host);
    const std::uint32_t ram_bytes = std::max<std::uint32_t>(config_.ram_kb, 1024) * 1024;
    ram_.assign(ram_bytes, 0);
    bus_.map_memory(0, CONVENTIONAL_TOP, ram_.data(), true, RAM_CYCLE_NS);
    if (ram_bytes > ONE_MB) {
        bus_.map_memory(ONE_MB, ram_bytes - ONE_MB, ram_.data() + ONE_MB, true, RAM_CYCLE_NS);
    }

    std::int64_t start_seconds = 0;
    if (!parse_wall_clock(config_.rtc_start, start_seconds)) {
        throw ConfigError{"machine: bad RTC start time \"" + config_.rtc_start + "\""};
    }
    const std::uint32_t extended_kb = ram_bytes / 1024 - 1024;
    const std::uint64_t oscillator_dies_ns =
        config_.rtc_stops_after_ms ? *config_.rtc_stops_after_ms * NS_PER_MS : Rtc::NEVER;
    rtc_ =
        std::make_unique<Rtc>(clock_, config_.rtc, start_seconds, extended_kb, oscillator_dies_ns);
    pic_ = std::make_unique<Pic>();
    speaker_ = std::make_unique<PitSpeaker>(clock_, relay_);
    keyboard_ = std::make_unique<Keyboard>(clock_, typist_);
    kbc_ = std::make_unique<KeyboardController>(
        clock_, *keyboard_,
        KeyboardController::Lines{[this] { update_a20(); },
                                  [] { reset_pulse("keyboard controller"); },
                                  config_.video == VideoAdapter::monochrome});
    system_control_ = std::make_unique<SystemControlPort>([this] { update_a20(); },
                                                          [] { reset_pulse("port 0x92"); });
    chipset_ = std::make_unique<Chipset>([] { reset_pulse("reset control register 0xCF9"); });
    vga_ = std::make_unique<Vga>(clock_, config_.video);
    video_bios_ = std::make_unique<VideoBios>(firmware_, config_.video);
    bios_ = std::make_unique<Bios>(firmware_, typist_);
    memory_managers_ = std::make_unique<MemoryManagers>(firmware_);
    dos_ = std::make_unique<Dos>(firmware_, *memory_managers_);
    board_code_ = std::make_unique<BoardCode>(clock_, bus_, processor_, *this, relay_,
                                              config_.board_instructions);
    update_a20();

    pic_->install_ports(ports_);
    speaker_->install_ports(ports_);
    kbc_->install_ports(ports_);
    rtc_->install_ports(ports_, relay_);
    post_codes_.install_ports(ports_);
    time_devices();
    system_control_->install_ports(ports_);
    vga_->install_ports(ports_);
    try {
        chipset_->install_ports(ports_, config_.flash_control_port);
    } catch (const std::logic_error&) {
        const std::string at =
            config_.flash_control_port_at.empty() ? "machine" : config_.flash_control_port_at;
        throw ConfigError{at + ": [chipset] flash_control_port: port " +
                          std::to_string(config_.flash_control_port) +
                          " belongs to another device (" +
                          *ports_.owner(config_.flash_control_port) + ")"};
    }

    // Where DOS loaded the program and what it set up for it.
    const ProgramLayout& layout = dos_->layout();
    processor_.set_state(SegmentRegister::es,
                         {layout.psp_segment, layout.psp_segment * 16u, 0xFFFF});
    processor_.set_state(SegmentRegister::cs,
                         {layout.code_segment, layout.code_segment * 16u, 0xFFFF});
    processor_.set_state(SegmentRegister::ss,
                         {layout.data_segment, layout.data_segment * 16u, 0xFFFF});
    processor_.set_state(SegmentRegister::ds,
                         {layout.data_segment, layout.data_segment * 16u, 0xFFFF});

    bios_->install();
    vga_->install(bus_);
    video_bios_->install();
    dos_->install();
    memory_managers_->install();
    install_flash();
    dos_->show_command_prompt();

    if (!config_.cmos_file.empty()) {
        std::ifstream in(config_.cmos_file, std::ios::binary);
        if (in) {
            std::vector<std::uint8_t> bytes(128, 0);
            in.read(reinterpret_cast<char*>(bytes.data()), 128);
            if (in.gcount() == 128) rtc_->load_cmos(bytes);
        }
    }
    for (const std::string& name : config_.keys) {
        const auto key = key_by_name(name);
        if (!key) throw ConfigError{"machine: unknown key \"" + name + "\""};
        typist_.queue_key(*key);
    }
}

Machine::~Machine() = default;

// Before any device installs its ports, so that the ones passed through stay the host's.
void Machine::pass_ports_through(const HostAccess* host) {
    if (!passes_through(config_)) return;
    if (!host) {
        // Named where the description asks for it, as its other refusals are.
        std::string place = config_.passthrough_ports_at;
        std::string label = "[passthrough] ports";
        for (const FlashConfig& f : config_.flash) {
            if (f.passthrough) {
                place = f.written.of("passthrough");
                label = "[[flash]] passthrough";
                break;
            }
        }
        throw refusal_at(place, place.empty() ? config_.name : label,
                         "passes the flash socket or ports through to the host's own "
                         "hardware, which this run was not given");
    }
    for (const std::uint16_t port : config_.passthrough_ports) {
        host->ports.open(port);
        HostPorts& real = host->ports;
        ports_.pass_through(
            port,
            [this, &real](std::uint16_t p) {
                pacer_->hold();
                return real.in8(p);
            },
            [this, &real](std::uint16_t p, std::uint8_t value) {
                pacer_->hold();
                real.out8(p, value);
            });
    }
}

// The parts go where the board decodes them. The one at the top of 4 GB (where the
// processor starts) is the BIOS part: below 1 MB the machine runs either the part
// itself (legacy window) or the copy of its top that POST shadowed into RAM. A blank
// part leaves the simulator's own BIOS image there, as if it had booted from another.
void Machine::install_flash() {
    struct Taken {
        std::uint64_t begin;  // [begin, end) mapped
        std::uint64_t end;
        std::string name;
        std::string written_at;
    };
    std::vector<Taken> taken;
    // The key that maps the part there is the one to mend.
    const auto claim = [&](std::uint64_t begin, std::uint64_t end, const FlashConfig& flash,
                           const std::string& name, const std::string& key) {
        for (const Taken& t : taken) {
            if (begin < t.end && t.begin < end) {
                throw refusal_at(flash.written.of(key), "[[flash]] " + key,
                                 "the " + name + " overlaps the " + t.name +
                                     (t.written_at.empty() ? "" : " of " + t.written_at) + " at " +
                                     hex(static_cast<std::uint32_t>(std::max(begin, t.begin)), 8));
            }
        }
        taken.push_back({begin, end, name, flash.written.table});
    };
    // With the chipset's flash control port passed through, the real register gates the
    // real part's writes; the simulated one is not there to drive the socket's lines.
    const bool real_flash_control = ports_.passed_through(config_.flash_control_port);
    for (const FlashConfig& flash : config_.flash) {
        auto socket = std::make_unique<flash::FlashSocket>(
            clock_, relay_, [this](const std::string& message) { power_loss(message); }, flash,
            pacer_.get());
        if (flash.top) {
            claim(socket->top_base(), std::uint64_t{socket->top_base()} + socket->size_bytes(),
                  flash, socket->display_name(),
                  flash.written.wrote("top_address") ? "top_address" : "top");
        }
        if (flash.legacy) {
            claim(ONE_MB - socket->legacy_size(), ONE_MB, flash, socket->display_name(), "legacy");
        }
        flash::FlashSocket* s = socket.get();
        if (s->simulated()) {
            s->map(bus_, fast_forward_.add_source([s] { return s->part().next_change_ns(); }));
        } else {
            // A real part's timing is unknown: a wait that reads it is never shortened.
            s->map(bus_, FastForward::UNKNOWN);
        }
        if (!s->simulated() && real_flash_control) {
            s->board_lines(0xFF);
        } else {
            chipset_->watch_flash_control([s](std::uint8_t control) { s->board_lines(control); });
        }
        flash_sockets_.push_back(std::move(socket));
    }
    if (flash_sockets_.empty()) return;
    flash::FlashSocket* boot = flash_sockets_.front().get();
    for (const auto& socket : flash_sockets_) {
        if (socket->config().top &&
            std::uint64_t{socket->top_base()} + socket->size_bytes() == std::uint64_t{1} << 32) {
            boot = socket.get();
        }
    }
    if (!boot->simulated()) {
        if (boot->config().legacy) return;
        const std::vector<std::uint8_t> top = boot->top_bytes(boot->legacy_size());
        if (!std::all_of(top.begin(), top.end(), [](std::uint8_t b) { return b == 0xFF; })) {
            bios_->shadow(top);
        }
        return;
    }
    const std::vector<std::uint8_t>& cells = boot->part().cells();
    const bool blank =
        std::all_of(cells.begin(), cells.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (!blank && !boot->config().legacy) bios_->shadow(cells);
}

// What changes with time alone, for fast-forward. The clock's index port selects, a
// read of the keyboard controller's data takes the byte, the diagnostic port reads back
// its latch whenever it is read; a sounding speaker is heard for as long as it sounds.
void Machine::time_devices() {
    fast_forward_.set_enabled(config_.fast_forward);
    bus_.attach(&fast_forward_);
    ports_.attach(&fast_forward_);
    const FastForward::Source rtc =
        fast_forward_.add_source([r = rtc_.get()] { return r->next_change_ns(); });
    ports_.time_ports(Rtc::INDEX_PORT, Rtc::INDEX_PORT, rtc, IoPorts::PortKind::select);
    ports_.time_ports(Rtc::DATA_PORT, Rtc::DATA_PORT, rtc);
    const FastForward::Source kbc =
        fast_forward_.add_source([k = kbc_.get()] { return k->next_change_ns(); });
    ports_.time_ports(KeyboardController::DATA_PORT, KeyboardController::DATA_PORT, kbc,
                      IoPorts::PortKind::taking);
    ports_.time_ports(KeyboardController::STATUS_PORT, KeyboardController::STATUS_PORT, kbc);
    ports_.time_ports(PostCodeLatch::PORT, PostCodeLatch::PORT, IoPorts::TIMELESS);
    ports_.repeat_reads(PostCodeLatch::PORT,
                        [this](std::uint32_t n) { post_codes_.read_times(n); });
    fast_forward_.add_source(
        [s = speaker_.get(), this] { return s->sounding() ? clock_.now() : FastForward::NEVER; });
}

void Machine::update_a20() {
    bus_.set_a20(kbc_->a20() || system_control_->a20());
}

// A 16-bit access to these 8-bit ISA devices is split into two byte cycles.
std::uint16_t Machine::in16(std::uint16_t port) {
    const std::uint8_t low = in8(port);
    return static_cast<std::uint16_t>(low | in8(static_cast<std::uint16_t>(port + 1)) << 8);
}

void Machine::out16(std::uint16_t port, std::uint16_t value) {
    out8(port, static_cast<std::uint8_t>(value));
    out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

bool Machine::nmi_enabled() const {
    return rtc_->nmi_enabled();
}

const ProgramLayout& Machine::layout() const {
    return dos_->layout();
}

const std::string& Machine::standard_output() const {
    return dos_->standard_output();
}

void Machine::interrupt(std::uint8_t number, Registers& registers) {
    // A service call is no poll: whatever it does, the program was not just waiting.
    fast_forward_.wait_over();
    if (protected_mode()) {
        machine_fault("INT " + hex(number, 2) +
                      "h in protected mode: there is no interrupt descriptor table");
    }
    clock_.advance(SERVICE_CALL_NS);
    interrupts_.call(number, registers);
}

std::uint16_t Machine::far_call(std::uint16_t seg, std::uint16_t offset,
                                std::span<const std::uint16_t> words, std::string_view procedure,
                                std::uint32_t code_size) {
    if (protected_mode()) machine_fault("far call in protected mode");
    return board_code_->far_call(seg, offset, words, procedure, code_size);
}

void Machine::halt() {
    const bool timer_open = (pic_->master_mask() & IRQ0_TIMER) == 0;
    if (interrupts_enabled() && timer_open && !protected_mode()) {
        // The next timer tick wakes the processor.
        const std::uint64_t now = clock_.now();
        clock_.advance(PitSpeaker::TICK_NS - now % PitSpeaker::TICK_NS);
        return;
    }
    halt_for_good("processor halted with interrupts off");
}

std::uint16_t Machine::data_segment() {
    return layout().data_segment;
}

std::vector<std::string> Machine::arguments() {
    return dos_->arguments();
}

void Machine::power_loss(const std::string& message) {
    for (const auto& socket : flash_sockets_) {
        if (socket->simulated()) socket->part().lose_power();
    }
    throw MachineStop{Ending::power_loss, 0, message};
}

void Machine::power_off() {
    clock_.lift_limit();
    speaker_->finish();
    for (const auto& socket : flash_sockets_) {
        if (socket->simulated()) socket->part().power_off();
    }
}

void Machine::save_state() {
    for (const auto& socket : flash_sockets_) socket->save();
    if (config_.cmos_file.empty()) return;
    save_file(config_.cmos_file, rtc_->cmos_bytes());
}

}  // namespace kerfly::sim
