#include "sim/config/machine_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "sim/flash/catalogue.h"
#include "sim/board/keys.h"
#include "sim/machine/wall_clock.h"

namespace kerfly::sim {

namespace {

// At least what DOS and an extended-memory manager need; at most 3 GB, the top GB of
// the 32-bit space being the PCI hole and the flash window.
constexpr std::int64_t RAM_KB_MIN = 1024;
constexpr std::int64_t RAM_KB_MAX = 3 * 1024 * 1024;
constexpr std::int64_t TIME_LIMIT_S_MIN = 1;
constexpr std::int64_t TIME_LIMIT_S_MAX = 365 * 24 * 3600;
// DOS versions that report through function 30h; 8.0 (Windows ME) never shipped bare.
constexpr int DOS_MAJOR_MIN = 2;
constexpr int DOS_MAJOR_MAX = 7;
// DOS dates start in 1980; the RTC's century byte gives 19 or 20.
constexpr int RTC_YEAR_MIN = 1980;
constexpr int RTC_YEAR_MAX = 2099;
// A flash part at the top of the space sits above the largest RAM.
constexpr std::int64_t TOP_ADDRESS_MIN = RAM_KB_MAX * 1024;
constexpr std::int64_t TOP_ADDRESS_MAX = 0xFFFFF000;
constexpr std::int64_t BUS_CYCLE_NS_MIN = 30;
constexpr std::int64_t BUS_CYCLE_NS_MAX = 10'000;

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

const char* type_name(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Reads a run of exactly `digits` decimal digits at text[at].
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "6.22" -> 6, 22. One minor digit is tens, as versions are spoken: "7.1" is 7.10.
bool parse_dos_version(std::string_view text, std::uint8_t& major, std::uint8_t& minor) {
    const std::size_t dot = text.find('.');
    if (dot != 1 || text.size() < 3 || text.size() > 4) return false;
    const auto m = digits_at(text, 0, 1);
    const auto n = digits_at(text, 2, text.size() - 2);
    if (!m || !n || *m < DOS_MAJOR_MIN || *m > DOS_MAJOR_MAX) return false;
    major = static_cast<std::uint8_t>(*m);
    minor = static_cast<std::uint8_t>(text.size() == 3 ? *n * 10 : *n);
    return true;
}

// Ports the machine's other devices decode.
bool port_taken(std::uint16_t port) {
    constexpr std::array<std::uint16_t, 14> singles = {0x20, 0x21, 0x40, 0x41, 0x42, 0x43, 0x60,
                                                       0x61, 0x64, 0x70, 0x71, 0x80, 0x92, 0xCF9};
    const bool pic2 = port == 0xA0 || port == 0xA1;
    const bool vga = port >= 0x3B0 && port <= 0x3DF;
    return pic2 || vga || std::find(singles.begin(), singles.end(), port) != singles.end();
}

class DescriptionReader {
  public:
    DescriptionReader(std::string source, MachineConfig& config)
        : source_(std::move(source)), config_(config) {}

    void read(const toml::table& root) {
        for (auto&& [key, node] : root) {
            const std::string_view name = key.str();
            if (name == "name") {
                config_.name = text(node, "name");
                if (config_.name.empty()) fail(node.source(), "name", "must not be empty");
            } else if (name == "flash") {
                const auto* list = node.as_array();
                if (!list || !list->is_array_of_tables())
                    wrong_type(node, "flash", "[[flash]] tables");
                for (const toml::node& element : *list) read_flash(*element.as_table());
            } else if (name == "chipset") {
                read_chipset(table(node, name));
            } else if (name == "memory") {
                read_memory(table(node, name));
            } else if (name == "dos") {
                read_dos(table(node, name));
            } else if (name == "video") {
                read_video(table(node, name));
            } else if (name == "bios") {
                read_bios(table(node, name));
            } else if (name == "memory_managers") {
                read_memory_managers(table(node, name));
            } else if (name == "rtc") {
                read_rtc(table(node, name));
            } else if (name == "keyboard") {
                read_keyboard(table(node, name));
            } else if (name == "limits") {
                read_limits(table(node, name));
            } else if (node.is_table()) {
                fail(key.source(), "[" + std::string(name) + "]", "unknown table");
            } else {
                fail(key.source(), std::string(name), "unknown key");
            }
        }
    }

  private:
    [[noreturn]] void fail(const toml::source_region& where, const std::string& label,
                           const std::string& what) const {
        throw ConfigError{source_ + ":" + std::to_string(where.begin.line) + ": " + label + ": " +
                          what};
    }

    [[noreturn]] void unknown_key(const toml::key& key, std::string_view table_name) const {
        fail(key.source(), label(table_name, key.str()), "unknown key");
    }

    [[noreturn]] void wrong_type(const toml::node& node, const std::string& label,
                                 const char* expected) const {
        fail(node.source(), label,
             std::string("expected ") + expected + ", got " + type_name(node.type()));
    }

    static std::string label(std::string_view table_name, std::string_view key) {
        return "[" + std::string(table_name) + "] " + std::string(key);
    }

    const toml::table& table(const toml::node& node, std::string_view name) const {
        const auto* t = node.as_table();
        if (!t) wrong_type(node, std::string(name), "a table");
        return *t;
    }

    std::string text(const toml::node& node, const std::string& label) const {
        const auto* s = node.as_string();
        if (!s) wrong_type(node, label, "a string");
        return s->get();
    }

    bool boolean(const toml::node& node, const std::string& label) const {
        const auto* b = node.as_boolean();
        if (!b) wrong_type(node, label, "a boolean");
        return b->get();
    }

    std::int64_t integer(const toml::node& node, const std::string& label, std::int64_t min,
                         std::int64_t max) const {
        const auto* i = node.as_integer();
        if (!i) wrong_type(node, label, "an integer");
        const std::int64_t v = i->get();
        if (v < min || v > max) {
            fail(node.source(), label,
                 "expected " + std::to_string(min) + " to " + std::to_string(max) + ", got " +
                     std::to_string(v));
        }
        return v;
    }

    void read_memory(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() == "ram_kb") {
                config_.ram_kb = static_cast<std::uint32_t>(
                    integer(node, label("memory", "ram_kb"), RAM_KB_MIN, RAM_KB_MAX));
            } else {
                unknown_key(key, "memory");
            }
        }
    }

    void read_dos(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "version") unknown_key(key, "dos");
            const std::string l = label("dos", "version");
            const std::string v = text(node, l);
            if (!parse_dos_version(v, config_.dos_major, config_.dos_minor)) {
                fail(node.source(), l,
                     "expected \"MAJOR.MINOR\" with major " + std::to_string(DOS_MAJOR_MIN) +
                         " to " + std::to_string(DOS_MAJOR_MAX) + " and minor 0 to 99, got " +
                         in_quotes(v));
            }
        }
    }

    void read_video(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "adapter") unknown_key(key, "video");
            const std::string l = label("video", "adapter");
            const std::string v = text(node, l);
            if (v == "colour") {
                config_.video = VideoAdapter::colour;
            } else if (v == "monochrome") {
                config_.video = VideoAdapter::monochrome;
            } else if (v == "none") {
                config_.video = VideoAdapter::none;
            } else {
                fail(node.source(), l,
                     "expected \"colour\", \"monochrome\" or \"none\", got " + in_quotes(v));
            }
        }
    }

    void read_bios(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "apm") unknown_key(key, "bios");
            config_.apm = boolean(node, label("bios", "apm"));
        }
    }

    void read_memory_managers(const toml::table& t) {
        for (auto&& [key, node] : t) {
            const std::string_view k = key.str();
            bool* flag = k == "ems"    ? &config_.ems
                         : k == "vcpi" ? &config_.vcpi
                         : k == "xms"  ? &config_.xms
                         : k == "dpmi" ? &config_.dpmi
                                       : nullptr;
            if (!flag) unknown_key(key, "memory_managers");
            *flag = boolean(node, label("memory_managers", k));
        }
    }

    void read_rtc(const toml::table& t) {
        for (auto&& [key, node] : t) {
            const std::string_view k = key.str();
            const std::string l = label("rtc", k);
            if (k == "state") {
                const std::string v = text(node, l);
                if (v == "running") {
                    config_.rtc = RtcCondition::running;
                } else if (v == "stopped") {
                    config_.rtc = RtcCondition::stopped;
                } else if (v == "absent") {
                    config_.rtc = RtcCondition::absent;
                } else {
                    fail(node.source(), l,
                         "expected \"running\", \"stopped\" or \"absent\", got " + in_quotes(v));
                }
            } else if (k == "start") {
                config_.rtc_start = start_time(node, l);
            } else if (k == "cmos_file") {
                config_.cmos_file = file_name(node, l);
            } else {
                unknown_key(key, "rtc");
            }
        }
    }

    // A quoted "YYYY-MM-DD HH:MM:SS", or the same as a TOML local date-time.
    std::string start_time(const toml::node& node, const std::string& l) const {
        std::string v;
        if (const auto* dt = node.as_date_time()) {
            const toml::date_time& d = dt->get();
            if (d.offset) wrong_type(node, l, "a local date and time (no time zone)");
            v = wall_clock_text({d.date.year, d.date.month, d.date.day, d.time.hour,
                                 d.time.minute, d.time.second});
        } else {
            v = text(node, l);
        }
        const auto time = read_wall_clock(v);
        if (!time || time->year < RTC_YEAR_MIN || time->year > RTC_YEAR_MAX) {
            fail(node.source(), l,
                 "expected \"YYYY-MM-DD HH:MM:SS\" between " + std::to_string(RTC_YEAR_MIN) +
                     " and " + std::to_string(RTC_YEAR_MAX) + ", got " + in_quotes(v));
        }
        return v;
    }

    void read_keyboard(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "keys") unknown_key(key, "keyboard");
            const std::string l = label("keyboard", "keys");
            const auto* list = node.as_array();
            if (!list) wrong_type(node, l, "an array of key names");
            config_.keys.clear();
            for (const toml::node& element : *list) {
                const std::string name = text(element, l);
                if (!key_by_name(name)) {
                    fail(element.source(), l, "unknown key name " + in_quotes(name));
                }
                config_.keys.push_back(name);
            }
        }
    }

    BoardLine board_line(const toml::node& node, const std::string& l, bool can_be_off) const {
        const std::string v = text(node, l);
        if (v == "on") return BoardLine::on;
        if (v == "chipset") return BoardLine::chipset;
        if (v == "off" && can_be_off) return BoardLine::off;
        fail(node.source(), l,
             std::string(can_be_off ? "expected \"on\", \"off\" or \"chipset\", got "
                                    : "expected \"on\" or \"chipset\", got ") +
                 in_quotes(v));
    }

    std::filesystem::path file_name(const toml::node& node, const std::string& l) const {
        const std::filesystem::path file = text(node, l);
        return file.empty() || file.is_absolute() ? file : config_.source_dir / file;
    }

    void read_flash(const toml::table& t) {
        FlashConfig flash;
        const flash::CatalogueEntry* entry = nullptr;
        for (auto&& [key, node] : t) {
            const std::string_view k = key.str();
            const std::string l = "[[flash]] " + std::string(k);
            if (k == "part") {
                flash.part = text(node, l);
                entry = flash::find_catalogue_part(flash.part);
                if (!entry) {
                    fail(node.source(), l,
                         "no such part " + in_quotes(flash.part) +
                             " (names as the /DEV list shows them, e.g. \"AMD 29F002T\")");
                }
            } else if (k == "top") {
                flash.top = boolean(node, l);
            } else if (k == "top_address") {
                flash.top_address =
                    static_cast<std::uint32_t>(integer(node, l, TOP_ADDRESS_MIN, TOP_ADDRESS_MAX));
                if (flash.top_address % 4096 != 0)
                    fail(node.source(), l, "must be a multiple of 4096");
            } else if (k == "legacy") {
                flash.legacy = boolean(node, l);
            } else if (k == "contents_file") {
                flash.contents_file = file_name(node, l);
            } else if (k == "bus_cycle_ns") {
                flash.bus_cycle_ns = static_cast<std::uint32_t>(
                    integer(node, l, BUS_CYCLE_NS_MIN, BUS_CYCLE_NS_MAX));
            } else if (k == "write_enable") {
                flash.write_enable = board_line(node, l, false);
            } else if (k == "vpp") {
                flash.vpp = board_line(node, l, true);
            } else if (k == "boot_block_unlock") {
                flash.boot_block_unlock = board_line(node, l, true);
            } else if (k == "faults") {
                read_faults(table(node, l), flash);
            } else {
                fail(key.source(), l, "unknown key");
            }
        }
        if (!entry) fail(t.source(), "[[flash]]", "needs a part");
        if (!flash.top && !flash.legacy) {
            fail(t.source(), "[[flash]]", "is mapped nowhere: top and legacy are both false");
        }
        const std::uint32_t size = entry->params.size_bytes;
        if (flash.top_address != 0 && std::uint64_t{flash.top_address} + size > (1ull << 32)) {
            fail(t.source(), "[[flash]] top_address", "the part would reach past 4 GB");
        }
        config_.flash.push_back(std::move(flash));
    }

    void read_faults(const toml::table& t, FlashConfig& flash) {
        for (auto&& [key, node] : t) {
            const std::string_view k = key.str();
            const std::string l = "[[flash]] faults." + std::string(k);
            if (k == "program_never_completes") {
                flash.program_never_completes = boolean(node, l);
            } else if (k == "erase_never_completes") {
                flash.erase_never_completes = boolean(node, l);
            } else if (k == "vpp_low") {
                flash.vpp_low = boolean(node, l);
            } else if (k == "silent") {
                flash.silent = boolean(node, l);
            } else if (k == "power_loss_cycle") {
                flash.power_loss_cycle = static_cast<std::uint64_t>(integer(node, l, 1, INT64_MAX));
            } else if (k == "stuck_bits") {
                const auto* list = node.as_array();
                if (!list) wrong_type(node, l, "an array of {offset, mask, value} tables");
                for (const toml::node& element : *list) {
                    const auto* s = element.as_table();
                    if (!s) wrong_type(element, l, "an {offset, mask, value} table");
                    StuckBitsConfig stuck;
                    for (auto&& [field, value] : *s) {
                        const std::string fl = l + "." + std::string(field.str());
                        if (field.str() == "offset") {
                            stuck.offset =
                                static_cast<std::uint32_t>(integer(value, fl, 0, UINT32_MAX));
                        } else if (field.str() == "mask") {
                            stuck.mask = static_cast<std::uint8_t>(integer(value, fl, 0, 0xFF));
                        } else if (field.str() == "value") {
                            stuck.value = static_cast<std::uint8_t>(integer(value, fl, 0, 0xFF));
                        } else {
                            fail(field.source(), fl, "unknown key");
                        }
                    }
                    flash.stuck_bits.push_back(stuck);
                }
            } else {
                fail(key.source(), l, "unknown key");
            }
        }
    }

    void read_chipset(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "flash_control_port") unknown_key(key, "chipset");
            const std::string l = label("chipset", "flash_control_port");
            const auto port = static_cast<std::uint16_t>(integer(node, l, 0, 0xFFFF));
            if (port_taken(port)) {
                fail(node.source(), l,
                     "port " + std::to_string(port) + " belongs to another device");
            }
            config_.flash_control_port = port;
        }
    }

    void read_limits(const toml::table& t) {
        for (auto&& [key, node] : t) {
            if (key.str() != "time_s") unknown_key(key, "limits");
            config_.time_limit_s = static_cast<std::uint64_t>(
                integer(node, label("limits", "time_s"), TIME_LIMIT_S_MIN, TIME_LIMIT_S_MAX));
        }
    }

    std::string source_;
    MachineConfig& config_;
};

}  // namespace

MachineConfig parse_machine_config(std::string_view toml_text, const std::string& source_name) {
    MachineConfig config;
    config.source_dir = std::filesystem::path(source_name).parent_path();
    toml::table root;
    try {
        root = toml::parse(toml_text, source_name);
    } catch (const toml::parse_error& e) {
        throw ConfigError{source_name + ":" + std::to_string(e.source().begin.line) +
                          ": TOML syntax error: " + std::string(e.description())};
    }
    DescriptionReader(source_name, config).read(root);
    return config;
}

MachineConfig load_machine_config(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ConfigError{file.string() + ": cannot read the machine description"};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_machine_config(text.str(), file.string());
}

}  // namespace kerfly::sim
