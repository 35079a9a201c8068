#include "sim/flash/flash_socket.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sim/board/chipset.h"
#include "sim/config/built_in_modules.h"
#include "sim/config/saved_file.h"
#include "sim/flash/catalogue.h"
#include "sim/flash/page_write_part.h"
#include "sim/machine/hex.h"

namespace kerfly::sim::flash {

namespace {

constexpr std::uint32_t LEGACY_WINDOW_MAX = 128 * 1024;
constexpr std::uint64_t FOUR_GB = 1ull << 32;
constexpr std::uint32_t ONE_MB = 1u << 20;
// The description's keys that name the part's contents, for refusals of them.
constexpr const char* CONTENTS_FILE_KEY = "contents_file";
constexpr const char* INITIAL_CONTENTS_KEY = "initial_contents";

const CatalogueEntry* entry_of(const FlashConfig& config) {
    if (config.passthrough && config.part.empty()) return nullptr;
    const CatalogueEntry* entry = find_catalogue_part(config.part);
    if (!entry) {
        throw refusal_at(config.written.of("part"), "[[flash]] part",
                         "no such part \"" + shown(config.part) + "\"");
    }
    return entry;
}

// The window a description passes through, refused at the place it was written.
std::unique_ptr<HostWindow> open_window(const FlashConfig& config) {
    if (!config.passthrough) return nullptr;
    try {
        return std::make_unique<HostWindow>(*config.passthrough);
    } catch (const ConfigError& e) {
        throw refusal_at(config.written.of("passthrough"), "[[flash]] passthrough", e.message);
    }
}

// A pass-through window goes by its part's name where the description gives one.
std::string name_of(const FlashConfig& config, const CatalogueEntry* entry) {
    if (entry) return single_spaced(entry->params.name);
    const PassthroughWindow& w = *config.passthrough;
    return "pass-through window at " + hex(static_cast<std::uint32_t>(w.address), 8) + " of " +
           w.device.string();
}

Faults faults_of(const FlashConfig& config) {
    Faults faults;
    for (const StuckBitsConfig& s : config.stuck_bits)
        faults.stuck.push_back({s.offset, s.mask, s.value});
    faults.program_never_completes = config.program_never_completes;
    faults.erase_never_completes = config.erase_never_completes;
    faults.vpp_low = config.vpp_low;
    faults.silent = config.silent;
    faults.transient_failures = config.transient_failures;
    for (const WeakBitsConfig& w : config.weak_bits) faults.weak.push_back({w.offset, w.mask});
    faults.weak_decay_ns = std::uint64_t{config.weak_bit_decay_us} * NS_PER_US;
    return faults;
}

// The row's part as the description puts it in: its own ID codes if the description
// gives them, software data protection as it stood when the power went off.
std::unique_ptr<FlashPart> powered_up(const CatalogueEntry& entry, const VirtualClock& clock,
                                      const FlashConfig& config) {
    CatalogueEntry part = entry;
    if (config.maker_id) part.params.maker_id = *config.maker_id;
    if (config.device_id) part.params.device_id = *config.device_id;
    std::unique_ptr<FlashPart> powered = make_part(part, clock, faults_of(config));
    auto* page_write = dynamic_cast<PageWritePart*>(powered.get());
    if (page_write && config.sdp != SdpAtPowerOn::shipped) {
        page_write->set_sdp_enabled(config.sdp == SdpAtPowerOn::on);
    }
    return powered;
}

bool line_level(BoardLine line, std::uint8_t flash_control, std::uint8_t bit) {
    return line == BoardLine::on || (line == BoardLine::chipset && (flash_control & bit) != 0);
}

}  // namespace

FlashSocket::FlashSocket(VirtualClock& clock, MachineEvents& events,
                         std::function<void(const std::string&)> power_fail,
                         const FlashConfig& config, HostPacer* pacer)
    : clock_(clock),
      events_(events),
      power_fail_(std::move(power_fail)),
      config_(config),
      entry_(entry_of(config)),
      host_(open_window(config)),
      pacer_(pacer),
      part_(host_ ? nullptr : powered_up(*entry_, clock, config)),
      display_name_(name_of(config, entry_)) {
    if (host_) {
        board_lines(0);
        return;
    }
    if (!load_file(config_.contents_file, CONTENTS_FILE_KEY, false)) {
        if (!config_.initial_built_in.empty()) {
            const std::span<const std::uint8_t> bytes = built_in_file(config_.initial_built_in);
            check_size(INITIAL_CONTENTS_KEY, "builtin:" + config_.initial_built_in, bytes.size());
            part_->load(bytes);
        } else {
            load_file(config_.initial_contents, INITIAL_CONTENTS_KEY, true);
        }
    }
    if (config_.data_width == 16) {
        if (!takes_word_cycles(*entry_)) {
            throw refusal_at(config_.written.of("data_width"), "[[flash]] data_width",
                             "the " + display_name_ + " has no word mode for a 16-bit socket");
        }
        part_->set_word_mode(true);
    }
    board_lines(0);
    part_->observe([this](const OperationReport& r) {
        events_.flash_command(r.t_ns, FlashCommand{.part = display_name_,
                                                   .command = operation_name(r.operation),
                                                   .offset = r.offset,
                                                   .bytes = r.bytes,
                                                   .value = r.value,
                                                   .expected = r.expected});
    });
}

void FlashSocket::check_size(const char* key, const std::filesystem::path& source,
                             std::size_t size) const {
    if (size != size_bytes()) {
        throw refusal_at(config_.written.of(key), "[[flash]] " + std::string(key),
                         shown_file(source) + " holds " + std::to_string(size) + " bytes, the " +
                             display_name_ + " has " + std::to_string(size_bytes()));
    }
}

bool FlashSocket::load_file(const std::filesystem::path& file, const char* key, bool required) {
    if (file.empty()) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (required) {
            throw refusal_at(config_.written.of(key), "[[flash]] " + std::string(key),
                             shown_file(file) + " cannot be read for the " + display_name_);
        }
        return false;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    check_size(key, file, bytes.size());
    part_->load(bytes);
    return true;
}

std::uint32_t FlashSocket::size_bytes() const {
    return host_ ? host_->size() : part_->params().size_bytes;
}

std::vector<std::uint8_t> FlashSocket::top_bytes(std::uint32_t count) const {
    const std::uint32_t from = size_bytes() - std::min(count, size_bytes());
    if (!host_) return {part_->cells().begin() + from, part_->cells().end()};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size_bytes() - from);
    for (std::uint32_t offset = from; offset < size_bytes(); ++offset) {
        bytes.push_back(host_->read8(offset));
    }
    return bytes;
}

std::uint32_t FlashSocket::top_base() const {
    return config_.top_address != 0 ? config_.top_address
                                    : static_cast<std::uint32_t>(FOUR_GB - size_bytes());
}

std::uint32_t FlashSocket::legacy_size() const {
    return std::min(size_bytes(), LEGACY_WINDOW_MAX);
}

std::optional<std::uint32_t> FlashSocket::offset_at(std::uint32_t address) const {
    if (config_.top && address >= top_base() && address - top_base() < size_bytes()) {
        return address - top_base();
    }
    const std::uint32_t legacy_base = ONE_MB - legacy_size();
    if (config_.legacy && address >= legacy_base && address < ONE_MB) {
        return size_bytes() - legacy_size() + (address - legacy_base);
    }
    return std::nullopt;
}

void FlashSocket::map(Bus& bus, FastForward::Source source) {
    if (config_.top) {
        top_window_ = std::make_unique<Window>(*this, 0);
        bus.map_device(top_base(), size_bytes(), top_window_.get(), config_.bus_cycle_ns, source);
    }
    if (config_.legacy) {
        legacy_window_ = std::make_unique<Window>(*this, size_bytes() - legacy_size());
        bus.map_device(ONE_MB - legacy_size(), legacy_size(), legacy_window_.get(),
                       config_.bus_cycle_ns, source);
    }
}

void FlashSocket::board_lines(std::uint8_t flash_control) {
    writes_open_ = line_level(config_.write_enable, flash_control, Chipset::FLASH_WRITE_ENABLE);
    if (!part_) return;
    if (entry_->needs_board_vpp) {
        part_->set_vpp(line_level(config_.vpp, flash_control, Chipset::FLASH_VPP_12V));
    }
    part_->set_boot_block_unlocked(
        line_level(config_.boot_block_unlock, flash_control, Chipset::FLASH_BOOT_BLOCK_UNLOCK));
}

void FlashSocket::count_cycle() {
    if (++bus_cycles_ == config_.power_loss_cycle) {
        --bus_cycles_;  // the cycle never happened
        power_fail_("power lost at bus cycle " + std::to_string(config_.power_loss_cycle) +
                    " to the " + display_name_);
    }
}

void FlashSocket::pace() {
    if (pacer_) pacer_->hold();
}

std::uint8_t FlashSocket::part_read(std::uint32_t offset) {
    if (host_) pace();
    const std::uint8_t value = host_ ? host_->read8(offset) : part_->bus_read(offset);
    note(false, false, offset, value);
    return value;
}

void FlashSocket::part_write(std::uint32_t offset, std::uint8_t value) {
    note(true, false, offset, value);
    if (host_) {
        pace();
        host_->write8(offset, value);
    } else {
        part_->bus_write(offset, value);
    }
}

std::uint16_t FlashSocket::part_read16(std::uint32_t offset) {
    if (host_) pace();
    const std::uint16_t value = host_ ? host_->read16(offset) : part_->bus_read16(offset);
    note(false, true, offset, value);
    return value;
}

void FlashSocket::part_write16(std::uint32_t offset, std::uint16_t value) {
    note(true, true, offset, value);
    if (host_) {
        pace();
        host_->write16(offset, value);
    } else {
        part_->bus_write16(offset, value);
    }
}

std::uint8_t FlashSocket::read(std::uint32_t offset) {
    count_cycle();
    return part_read(offset);
}

// Until the board opens writes the chipset never drives WE#: the cycle is lost.
void FlashSocket::write(std::uint32_t offset, std::uint8_t value) {
    count_cycle();
    if (writes_open_) part_write(offset, value);
}

std::uint16_t FlashSocket::read16(std::uint32_t offset) {
    if (config_.data_width == 16) {
        count_cycle();
        return part_read16(offset);
    }
    const std::uint8_t low = read(offset);
    clock_.advance(config_.bus_cycle_ns);
    return static_cast<std::uint16_t>(low | read(offset + 1) << 8);
}

void FlashSocket::write16(std::uint32_t offset, std::uint16_t value) {
    if (config_.data_width == 16) {
        count_cycle();
        if (writes_open_) part_write16(offset, value);
        return;
    }
    write(offset, static_cast<std::uint8_t>(value));
    clock_.advance(config_.bus_cycle_ns);
    write(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void FlashSocket::save() const {
    if (!config_.contents_file.empty()) save_file(config_.contents_file, part_->cells());
}

}  // namespace kerfly::sim::flash
