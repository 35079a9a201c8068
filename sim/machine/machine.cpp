#include "sim/machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/bios/bios.h"
#include "sim/board/chipset.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/hex.h"
#include "sim/dos/dos.h"
#include "sim/board/i8042.h"
#include "sim/dos/memory_managers.h"
#include "sim/board/pic.h"
#include "sim/config/saved_file.h"
#include "sim/board/rtc.h"
#include "sim/board/pit_speaker.h"
#include "sim/board/vga.h"

namespace kerfly::sim {

namespace {

// An ISA I/O cycle. 2,666,672 reads of port 0x80 make the one-second delay.
constexpr std::uint32_t PORT_CYCLE_NS = 375;
constexpr std::uint32_t RAM_CYCLE_NS = 15;
constexpr std::uint32_t UNMAPPED_CYCLE_NS = 375;
// Entry, dispatch and return of a firmware service.
constexpr std::uint64_t SERVICE_CALL_NS = 2 * NS_PER_US;
constexpr std::uint64_t TIMER_TICK_NS = 54'925'494;  // 65536 / 1193182 Hz

constexpr std::uint32_t PAGE_SIZE = 4096;
constexpr std::uint32_t REAL_MODE_TOP = 0x10FFEF;
constexpr std::uint32_t A20_BIT = 0x100000;
constexpr std::uint32_t BIOS_AREA_BASE = 0xE0000;
constexpr std::uint32_t BIOS_AREA_SIZE = 0x20000;
constexpr std::uint32_t CONVENTIONAL_TOP = 0xA0000;
constexpr std::uint32_t EXTENDED_BASE = 0x100000;

constexpr std::uint8_t ACCESS_PRESENT = 0x80;
constexpr std::uint8_t ACCESS_CODE = 0x08;
constexpr std::uint8_t ACCESS_WRITABLE = 0x02;  // for data; readable for code
constexpr std::uint8_t FLAGS_GRANULARITY = 0x8;
constexpr std::uint8_t FLAGS_DEFAULT_32 = 0x4;

const char* segment_name(SegmentRegister reg) {
    static const char* const names[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    return names[static_cast<int>(reg)];
}

}  // namespace

const char* how_name(MachineStop::How how) {
    switch (how) {
        case MachineStop::How::exit: return "exit";
        case MachineStop::How::reset: return "reset";
        case MachineStop::How::halt: return "halt";
        case MachineStop::How::time_limit: return "time-limit";
        case MachineStop::How::fault: return "fault";
        case MachineStop::How::power_loss: return "power-loss";
    }
    return "fault";
}

void VirtualClock::limit_reached() const {
    throw MachineStop{MachineStop::How::time_limit, 0,
                      "virtual time limit of " + std::to_string(limit_ns_ / NS_PER_S) +
                          " s reached"};
}

Machine::Machine(MachineConfig config)
    : config_(std::move(config)), clock_(config_.time_limit_s * NS_PER_S) {
    const std::uint32_t ram_bytes = std::max<std::uint32_t>(config_.ram_kb, 1024) * 1024;
    ram_.assign(ram_bytes, 0);
    bios_area_.assign(BIOS_AREA_SIZE, 0xFF);
    regions_.push_back(Region{0, 0, nullptr, nullptr, false, UNMAPPED_CYCLE_NS});
    page_map_.assign(std::size_t{1} << 20, 0);
    map_memory(0, CONVENTIONAL_TOP, ram_.data(), true, RAM_CYCLE_NS);
    if (ram_bytes > EXTENDED_BASE) {
        map_memory(EXTENDED_BASE, ram_bytes - EXTENDED_BASE, ram_.data() + EXTENDED_BASE, true,
                   RAM_CYCLE_NS);
    }
    // Shadowed and write-protected after POST.
    map_memory(BIOS_AREA_BASE, BIOS_AREA_SIZE, bios_area_.data(), false, RAM_CYCLE_NS);

    segments_[static_cast<int>(SegmentRegister::es)] = {layout_.psp_segment,
                                                        layout_.psp_segment * 16u, 0xFFFF};
    segments_[static_cast<int>(SegmentRegister::cs)] = {layout_.code_segment,
                                                        layout_.code_segment * 16u, 0xFFFF};
    segments_[static_cast<int>(SegmentRegister::ss)] = {layout_.data_segment,
                                                        layout_.data_segment * 16u, 0xFFFF};
    segments_[static_cast<int>(SegmentRegister::ds)] = {layout_.data_segment,
                                                        layout_.data_segment * 16u, 0xFFFF};

    std::int64_t start_seconds = 0;
    if (!parse_wall_clock(config_.rtc_start, start_seconds)) {
        throw ConfigError{"machine: bad RTC start time \"" + config_.rtc_start + "\""};
    }
    const std::uint32_t extended_kb = ram_bytes / 1024 - 1024;
    rtc_ = std::make_unique<Rtc>(clock_, config_.rtc, start_seconds, extended_kb);
    pic_ = std::make_unique<Pic>();
    speaker_ = std::make_unique<PitSpeaker>(clock_, events_);
    kbc_ = std::make_unique<KeyboardController>(*this);
    system_control_ = std::make_unique<SystemControlPort>(*this);
    vga_ = std::make_unique<Vga>(*this, config_.video);
    bios_ = std::make_unique<Bios>(*this);
    memory_managers_ = std::make_unique<MemoryManagers>(*this);
    dos_ = std::make_unique<Dos>(*this, *memory_managers_);
    chipset_ = std::make_unique<Chipset>(*this);
    update_a20();

    bios_->install();
    vga_->install();
    dos_->install();
    memory_managers_->install();
    install_flash();
    show_command_prompt();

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
        key_queue_.push_back(*key);
    }
}

Machine::~Machine() = default;

// The parts go where the board decodes them. The one at the top of 4 GB (where the
// processor starts) is the BIOS part: below 1 MB the machine runs either the part
// itself (legacy window) or the copy of its top that POST shadowed into RAM. A blank
// part leaves the simulator's own BIOS image there, as if it had booted from another.
void Machine::install_flash() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;  // [begin, end) mapped
    const auto claim = [&](std::uint64_t begin, std::uint64_t end, const std::string& name) {
        for (const auto& [b, e] : taken) {
            if (begin < e && b < end) {
                throw ConfigError{"[[flash]] " + name + ": overlaps another part at " +
                                  hex(static_cast<std::uint32_t>(std::max(begin, b)), 8)};
            }
        }
        taken.emplace_back(begin, end);
    };
    for (const FlashConfig& flash : config_.flash) {
        auto socket = std::make_unique<flash::FlashSocket>(*this, flash);
        if (flash.top) {
            claim(socket->top_base(), std::uint64_t{socket->top_base()} + socket->size_bytes(),
                  socket->display_name());
        }
        if (flash.legacy) {
            claim(A20_BIT - socket->legacy_size(), A20_BIT, socket->display_name());
        }
        socket->map();
        flash::FlashSocket* s = socket.get();
        chipset_->watch_flash_control([s](std::uint8_t control) { s->board_lines(control); });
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
    const std::vector<std::uint8_t>& cells = boot->part().cells();
    const bool blank = std::all_of(cells.begin(), cells.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (blank || boot->config().legacy) return;
    const std::size_t count = std::min(cells.size(), bios_area_.size());
    std::copy(cells.end() - static_cast<std::ptrdiff_t>(count), cells.end(),
              bios_area_.end() - static_cast<std::ptrdiff_t>(count));
}

// The screen as the program finds it: the shell's prompt with the command typed.
void Machine::show_command_prompt() {
    if (config_.video == VideoAdapter::none) return;
    std::string typed = "C:\\>KERFLY";
    for (const std::string& argument : config_.arguments) typed += " " + argument;
    typed += "\r\n";
    for (const char c : typed) {
        Registers r;
        r.ax = make_word(0x0E, static_cast<std::uint8_t>(c));
        vga_->video_service(r);
    }
}

void Machine::set_events(MachineEvents* events) { events_ = events ? events : &no_events_; }

// --- memory map ---

void Machine::map_region(const Region& region) {
    const auto index = static_cast<std::uint16_t>(regions_.size());
    regions_.push_back(region);
    const std::uint64_t end = std::uint64_t{region.base} + region.size;
    for (std::uint64_t a = region.base; a < end; a += PAGE_SIZE) page_map_[a >> 12] = index;
}

void Machine::map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* memory,
                         bool writable, std::uint32_t cycle_ns) {
    map_region(Region{base, size, memory, nullptr, writable, cycle_ns});
}

void Machine::map_device(std::uint32_t base, std::uint32_t size, BusDevice* device,
                         std::uint32_t cycle_ns) {
    map_region(Region{base, size, nullptr, device, true, cycle_ns});
}

void Machine::update_a20() { a20_ = kbc_->a20() || system_control_->a20(); }

std::uint32_t Machine::bus_address(LinearAddress address, const char* what) {
    if (address > REAL_MODE_TOP && !flat_) [[unlikely]] {
        fault(std::string(what) + " at " + hex(address, 8) +
              ": above 1 MB outside flat mode (segment limit exceeded)");
    }
    return a20_ ? address : address & ~A20_BIT;
}

std::uint8_t Machine::read8(LinearAddress address) {
    const std::uint32_t a = bus_address(address, "byte read");
    Region& r = region_at(a);
    clock_.advance(r.cycle_ns);
    if (r.memory) return r.memory[a - r.base];
    if (r.device) return r.device->bus_read(a - r.base);
    return 0xFF;
}

void Machine::write8(LinearAddress address, std::uint8_t value) {
    const std::uint32_t a = bus_address(address, "byte write");
    Region& r = region_at(a);
    clock_.advance(r.cycle_ns);
    if (r.memory) {
        if (r.writable) r.memory[a - r.base] = value;
    } else if (r.device) {
        r.device->bus_write(a - r.base, value);
    }
}

// Word cycles reach 16-bit devices as one access; the simulated bus decodes them as
// two byte lanes, which is what the 8-bit parts of this machine see.
std::uint16_t Machine::read16(LinearAddress address) {
    const std::uint8_t low = read8(address);
    return static_cast<std::uint16_t>(low | read8(address + 1) << 8);
}

void Machine::write16(LinearAddress address, std::uint16_t value) {
    write8(address, static_cast<std::uint8_t>(value));
    write8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

template <typename Visit>
void Machine::for_each_run(LinearAddress address, std::uint32_t count, const char* what,
                           Visit visit) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t a = bus_address(address + done, what);
        std::uint32_t run = std::min(count - done, PAGE_SIZE - (a & (PAGE_SIZE - 1)));
        bus_address(address + done + run - 1, what);
        // A20 wrap splits a run at the 1 MB line only when the gate is closed, and
        // then inside one page, so the page bound already covers it.
        if (!visit(region_at(a), a, done, run)) return;
        done += run;
    }
}

void Machine::copy(LinearAddress destination, LinearAddress source, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t s = bus_address(source + done, "copy read");
        const std::uint32_t d = bus_address(destination + done, "copy write");
        std::uint32_t run = count - done;
        run = std::min(run, PAGE_SIZE - (s & (PAGE_SIZE - 1)));
        run = std::min(run, PAGE_SIZE - (d & (PAGE_SIZE - 1)));
        bus_address(source + done + run - 1, "copy read");
        bus_address(destination + done + run - 1, "copy write");
        Region& rs = region_at(s);
        Region& rd = region_at(d);
        if (rs.memory && rd.memory) {
            clock_.advance(std::uint64_t{run} * (rs.cycle_ns + rd.cycle_ns));
            if (rd.writable) {
                std::uint8_t* to = rd.memory + (d - rd.base);
                const std::uint8_t* from = rs.memory + (s - rs.base);
                if (to > from && to < from + run) {
                    // Upward byte order repeats the overlapping bytes, as the CPU would.
                    for (std::uint32_t i = 0; i < run; ++i) to[i] = from[i];
                } else {
                    std::memmove(to, from, run);
                }
            }
        } else {
            for (std::uint32_t i = 0; i < run; ++i) {
                write8(destination + done + i, read8(source + done + i));
            }
        }
        done += run;
    }
}

std::uint32_t Machine::compare(LinearAddress first, LinearAddress second, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t a = bus_address(first + done, "compare read");
        const std::uint32_t b = bus_address(second + done, "compare read");
        std::uint32_t run = count - done;
        run = std::min(run, PAGE_SIZE - (a & (PAGE_SIZE - 1)));
        run = std::min(run, PAGE_SIZE - (b & (PAGE_SIZE - 1)));
        bus_address(first + done + run - 1, "compare read");
        bus_address(second + done + run - 1, "compare read");
        Region& ra = region_at(a);
        Region& rb = region_at(b);
        if (ra.memory && rb.memory) {
            const std::uint8_t* pa = ra.memory + (a - ra.base);
            const std::uint8_t* pb = rb.memory + (b - rb.base);
            const std::uint32_t same =
                std::memcmp(pa, pb, run) == 0
                    ? run
                    : static_cast<std::uint32_t>(std::mismatch(pa, pa + run, pb).first - pa);
            const std::uint32_t read = std::min(run, same + 1);
            clock_.advance(std::uint64_t{read} * (ra.cycle_ns + rb.cycle_ns));
            if (same < run) return done + same;
        } else {
            for (std::uint32_t i = 0; i < run; ++i) {
                if (read8(first + done + i) != read8(second + done + i)) return done + i;
            }
        }
        done += run;
    }
    return count;
}

std::uint32_t Machine::find(LinearAddress area, std::uint32_t count, std::uint8_t value) {
    std::uint32_t found = count;
    for_each_run(area, count, "search read",
                 [&](Region& r, std::uint32_t a, std::uint32_t done, std::uint32_t run) {
                     if (r.memory) {
                         const std::uint8_t* p = r.memory + (a - r.base);
                         const void* hit = std::memchr(p, value, run);
                         const std::uint32_t read =
                             hit ? static_cast<std::uint32_t>(
                                       static_cast<const std::uint8_t*>(hit) - p) + 1
                                 : run;
                         clock_.advance(std::uint64_t{read} * r.cycle_ns);
                         if (hit) {
                             found = done + read - 1;
                             return false;
                         }
                         return true;
                     }
                     for (std::uint32_t i = 0; i < run; ++i) {
                         if (read8(area + done + i) == value) {
                             found = done + i;
                             return false;
                         }
                     }
                     return true;
                 });
    return found;
}

void Machine::read_block(LinearAddress address, std::span<std::uint8_t> bytes) {
    const auto count = static_cast<std::uint32_t>(bytes.size());
    for_each_run(address, count, "block read",
                 [&](Region& r, std::uint32_t a, std::uint32_t done, std::uint32_t run) {
                     if (r.memory) {
                         clock_.advance(std::uint64_t{run} * r.cycle_ns);
                         std::memcpy(bytes.data() + done, r.memory + (a - r.base), run);
                     } else {
                         for (std::uint32_t i = 0; i < run; ++i) {
                             bytes[done + i] = read8(address + done + i);
                         }
                     }
                     return true;
                 });
}

void Machine::write_block(LinearAddress address, std::span<const std::uint8_t> bytes) {
    const auto count = static_cast<std::uint32_t>(bytes.size());
    for_each_run(address, count, "block write",
                 [&](Region& r, std::uint32_t a, std::uint32_t done, std::uint32_t run) {
                     if (r.memory) {
                         clock_.advance(std::uint64_t{run} * r.cycle_ns);
                         if (r.writable) {
                             std::memcpy(r.memory + (a - r.base), bytes.data() + done, run);
                         }
                     } else {
                         for (std::uint32_t i = 0; i < run; ++i) {
                             write8(address + done + i, bytes[done + i]);
                         }
                     }
                     return true;
                 });
}

// --- firmware's view of memory ---

std::uint8_t Machine::peek8(std::uint32_t address) {
    const std::uint32_t a = a20_ ? address : address & ~A20_BIT;
    Region& r = region_at(a);
    if (r.memory) return r.memory[a - r.base];
    if (r.device) return r.device->bus_read(a - r.base);
    return 0xFF;
}

void Machine::poke8(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t a = a20_ ? address : address & ~A20_BIT;
    Region& r = region_at(a);
    if (r.memory) {
        if (r.writable) r.memory[a - r.base] = value;
    } else if (r.device) {
        r.device->bus_write(a - r.base, value);
    }
}

std::uint16_t Machine::peek16(std::uint32_t address) {
    return static_cast<std::uint16_t>(peek8(address) | peek8(address + 1) << 8);
}

void Machine::poke16(std::uint32_t address, std::uint16_t value) {
    poke8(address, static_cast<std::uint8_t>(value));
    poke8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void Machine::peek_block(std::uint32_t address, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = peek8(address + static_cast<std::uint32_t>(i));
    }
}

void Machine::poke_block(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        poke8(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
}

std::string Machine::peek_string(std::uint32_t address, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        const char c = static_cast<char>(peek8(address + static_cast<std::uint32_t>(i)));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// --- I/O ports ---

std::uint8_t Machine::in8(std::uint16_t port) {
    clock_.advance(PORT_CYCLE_NS);
    if ((++port_cycles_ & 0xFFFF) == 0) [[unlikely]] events_->heartbeat(clock_.now());
    std::uint8_t value = 0xFF;
    switch (port) {
        case 0x20: case 0x21: case 0xA0: case 0xA1: value = pic_->read(port); break;
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x61: value = speaker_->read(port); break;
        case 0x60: value = kbc_->read_data(); break;
        case 0x64: value = kbc_->read_status(); break;
        case 0x70: value = rtc_->read_index(); break;
        case 0x71: value = rtc_->read_data(); break;
        case 0x80:
            // The diagnostic latch reads back what was last written.
            ++port80_reads_;
            value = last_checkpoint_;
            break;
        case 0x92: value = system_control_->read(); break;
        case Chipset::RESET_CONTROL_PORT: value = chipset_->read_reset_control(); break;
        default:
            if (port == config_.flash_control_port) {
                value = chipset_->flash_control();
                break;
            }
            if (port >= 0x3B0 && port <= 0x3DF) value = vga_->read_port(port);
            break;
    }
    if (log_ports_) port_log_.push_back({clock_.now(), port, value, false});
    return value;
}

void Machine::out8(std::uint16_t port, std::uint8_t value) {
    clock_.advance(PORT_CYCLE_NS);
    if ((++port_cycles_ & 0xFFFF) == 0) [[unlikely]] events_->heartbeat(clock_.now());
    if (log_ports_) port_log_.push_back({clock_.now(), port, value, true});
    switch (port) {
        case 0x20: case 0x21: case 0xA0: case 0xA1: pic_->write(port, value); break;
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x61: speaker_->write(port, value); break;
        case 0x60: kbc_->write_data(value); break;
        case 0x64: kbc_->write_command(value); break;
        case 0x70: rtc_->write_index(value); break;
        case 0x71:
            rtc_->write_data(value);
            events_->cmos_write(clock_.now(), rtc_->selected_register(), value);
            break;
        case 0x80:
            last_checkpoint_ = value;
            checkpoints_.push_back({clock_.now(), value});
            events_->port80(clock_.now(), value);
            break;
        case 0x92: system_control_->write(value); break;
        case Chipset::RESET_CONTROL_PORT: chipset_->write_reset_control(value); break;
        default:
            if (port == config_.flash_control_port) {
                chipset_->write_flash_control(value);
                break;
            }
            if (port >= 0x3B0 && port <= 0x3DF) vga_->write_port(port, value);
            break;
    }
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

bool Machine::nmi_enabled() const { return rtc_->nmi_enabled(); }

// --- interrupts and calls ---

FarPointer Machine::vector(std::uint8_t number) {
    const std::uint32_t at = number * 4u;
    return {peek16(at + 2), peek16(at)};
}

void Machine::set_vector(std::uint8_t number, FarPointer pointer) {
    const std::uint32_t at = number * 4u;
    poke16(at, pointer.offset);
    poke16(at + 2, pointer.segment);
}

void Machine::register_service(FarPointer entry, Service service) {
    services_[entry.segment * 16u + entry.offset] = std::move(service);
}

void Machine::install_service(std::uint8_t vector_number, FarPointer entry, Service service) {
    register_service(entry, std::move(service));
    set_vector(vector_number, entry);
}

void Machine::interrupt(std::uint8_t number, Registers& registers) {
    if (protected_mode()) {
        fault("INT " + hex(number, 2) +
              "h in protected mode: there is no interrupt descriptor table");
    }
    clock_.advance(SERVICE_CALL_NS);
    const FarPointer v = vector(number);
    if (is_null(v)) {
        fault("INT " + hex(number, 2) +
              "h through a null vector (0000:0000): the processor would run the vector "
              "table as code");
    }
    const auto it = services_.find(v.segment * 16u + v.offset);
    if (it == services_.end()) {
        fault("INT " + hex(number, 2) + "h to " + hex(v.segment, 4) + ":" + hex(v.offset, 4) +
              ": no firmware service there");
    }
    // The handler may replace itself; keep it alive for the call.
    const Service service = it->second;
    service(registers);
}

std::uint16_t Machine::far_call(std::uint16_t seg, std::uint16_t offset,
                                std::span<const std::uint16_t>) {
    if (protected_mode()) fault("far call in protected mode");
    fault("far call to " + hex(seg, 4) + ":" + hex(offset, 4) +
          ": this machine cannot run board code");
}

// --- processor ---

void Machine::disable_interrupts() { interrupts_enabled_ = false; }

void Machine::enable_interrupts() {
    if (protected_mode()) {
        fault("interrupts enabled in protected mode: the next interrupt would crash the "
              "machine");
    }
    interrupts_enabled_ = true;
}

void Machine::halt() {
    const bool timer_open = (pic_->master_mask() & 0x01) == 0;
    if (interrupts_enabled_ && timer_open && !protected_mode()) {
        // The next timer tick wakes the processor.
        const std::uint64_t now = clock_.now();
        clock_.advance(TIMER_TICK_NS - now % TIMER_TICK_NS);
        return;
    }
    throw MachineStop{MachineStop::How::halt, 0, "processor halted with interrupts off"};
}

void Machine::load_descriptor_table(LinearAddress base, std::uint16_t limit) {
    clock_.advance(RAM_CYCLE_NS * 6);
    gdt_base_ = base;
    gdt_limit_ = limit;
}

std::uint32_t Machine::read_cr0() { return cr0_; }

void Machine::write_cr0(std::uint32_t value) {
    if ((value & CR0_PROTECTION_ENABLE) && !protected_mode() && interrupts_enabled_) {
        fault("protected mode entered with interrupts enabled: the next interrupt would crash "
              "the machine");
    }
    cr0_ = value;
}

Machine::DescriptorFields Machine::read_descriptor(std::uint16_t selector, const char* use) {
    const std::uint32_t index = selector & ~7u;
    if ((selector & 4) != 0 || index + 7 > gdt_limit_) {
        fault(std::string(use) + " selector " + hex(selector, 4) +
              " outside the descriptor table (limit " + hex(gdt_limit_, 4) + ")");
    }
    std::uint8_t d[8];
    for (std::uint32_t i = 0; i < 8; ++i) d[i] = peek8(gdt_base_ + index + i);
    if ((d[5] & ACCESS_PRESENT) == 0) {
        fault(std::string(use) + " selector " + hex(selector, 4) + ": descriptor not present");
    }
    const std::uint32_t base = d[2] | d[3] << 8 | d[4] << 16 | std::uint32_t{d[7]} << 24;
    std::uint32_t limit = d[0] | d[1] << 8 | (d[6] & 0x0Fu) << 16;
    const std::uint8_t flags = d[6] >> 4;
    if (flags & FLAGS_GRANULARITY) limit = limit << 12 | 0xFFF;
    if ((d[5] & ACCESS_CODE) && (flags & FLAGS_DEFAULT_32)) {
        fault(std::string(use) + " selector " + hex(selector, 4) +
              ": 32-bit code descriptor for 16-bit code");
    }
    return {base, limit, d[5]};
}

Machine::SegmentState& Machine::segment_state(SegmentRegister reg) {
    return segments_[static_cast<int>(reg)];
}

void Machine::far_jump(std::uint16_t target) {
    SegmentState& cs = segment_state(SegmentRegister::cs);
    std::uint32_t base = target * 16u;
    std::uint32_t limit = cs.limit;
    if (protected_mode()) {
        const DescriptorFields d = read_descriptor(target, "far jump");
        if ((d.access & ACCESS_CODE) == 0) {
            fault("far jump to selector " + hex(target, 4) + ": not a code descriptor");
        }
        base = d.base;
        limit = d.limit;
    }
    if (base != cs.base) {
        fault("far jump to " + hex(target, 4) + " lands at linear " + hex(base, 8) +
              " instead of the running code at " + hex(cs.base, 8));
    }
    cs = {target, base, limit};
    clock_.advance(RAM_CYCLE_NS * 4);
}

void Machine::load_segment(SegmentRegister reg, std::uint16_t value) {
    if (reg == SegmentRegister::cs) fault("CS can only be loaded by a far jump");
    SegmentState& s = segment_state(reg);
    if (!protected_mode()) {
        // Real mode changes the base only; the limit stays what it was.
        s.value = value;
        s.base = value * 16u;
    } else if ((value & ~3u) == 0) {
        if (reg == SegmentRegister::ss) fault("null selector loaded into SS");
        s = {value, 0, 0};
    } else {
        const DescriptorFields d = read_descriptor(value, segment_name(reg));
        const bool code = (d.access & ACCESS_CODE) != 0;
        const bool writable = (d.access & ACCESS_WRITABLE) != 0;
        if (reg == SegmentRegister::ss ? (code || !writable) : (code && !writable)) {
            fault(std::string(segment_name(reg)) + " loaded with unusable selector " +
                  hex(value, 4));
        }
        s = {value, d.base, d.limit};
    }
    clock_.advance(RAM_CYCLE_NS * 2);
    update_flat();
}

void Machine::update_flat() {
    flat_ = false;
    for (SegmentRegister reg : {SegmentRegister::ds, SegmentRegister::es, SegmentRegister::gs}) {
        if (segment_state(reg).limit == 0xFFFFFFFF) flat_ = true;
    }
}

std::uint16_t Machine::segment(SegmentRegister reg) { return segment_state(reg).value; }

std::uint16_t Machine::data_segment() { return layout_.data_segment; }

std::vector<std::string> Machine::arguments() {
    std::vector<std::string> args;
    args.push_back(config_.program_path);
    args.insert(args.end(), config_.arguments.begin(), config_.arguments.end());
    return args;
}

// --- endings ---

void Machine::fault(const std::string& message) {
    throw MachineStop{MachineStop::How::fault, 0, message};
}

void Machine::reset_pulse(const std::string& source) {
    throw MachineStop{MachineStop::How::reset, 0, "reset pulse from " + source};
}

void Machine::dos_exit(int code) {
    throw MachineStop{MachineStop::How::exit, code, "program ended through DOS"};
}

void Machine::power_loss(const std::string& message) {
    for (const auto& socket : flash_sockets_) socket->part().lose_power();
    throw MachineStop{MachineStop::How::power_loss, 0, message};
}

void Machine::power_off() { speaker_->finish(); }

void Machine::save_state() {
    for (const auto& socket : flash_sockets_) socket->save();
    if (config_.cmos_file.empty()) return;
    save_file(config_.cmos_file, rtc_->cmos_bytes());
}

// --- keys and output ---

void Machine::queue_key(const KeyStroke& key) { key_queue_.push_back(key); }

void Machine::set_key_source(std::function<std::optional<KeyStroke>()> source) {
    key_source_ = std::move(source);
}

KeyStroke Machine::press_next_key() {
    KeyStroke key = enter_key();
    if (!key_queue_.empty()) {
        key = key_queue_.front();
        key_queue_.pop_front();
    } else if (key_source_) {
        if (auto k = key_source_()) key = *k;
    }
    events_->key(clock_.now(), key);
    keys_pressed_.push_back(key);
    return key;
}

void Machine::write_standard_output(std::string_view text) {
    stdout_.append(text);
    if (output_sink_) output_sink_(text);
}

void Machine::set_output_sink(std::function<void(std::string_view)> sink) {
    output_sink_ = std::move(sink);
}

}  // namespace kerfly::sim
