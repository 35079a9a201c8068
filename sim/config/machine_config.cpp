#include "sim/config/machine_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <utility>

#include "sim/board/keys.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/catalogue.h"
#include "sim/machine/wall_clock.h"

namespace kerfly::sim {

namespace {

// At least what DOS and an extended-memory manager need; at most 3 GB, the top GB of
// the 32-bit space being the PCI hole and the flash window.
constexpr std::int64_t RAM_KB_MIN = 1024;
constexpr std::int64_t RAM_KB_MAX = 3 * 1024 * 1024;
constexpr std::int64_t TIME_LIMIT_S_MIN = 1;
constexpr std::int64_t TIME_LIMIT_S_MAX = 365 * 24 * 3600;
// Fewer than a thousand would refuse the smallest real procedure; ten billion is minutes
// of host time.
constexpr std::int64_t BOARD_INSTRUCTIONS_MIN = 1000;
constexpr std::int64_t BOARD_INSTRUCTIONS_MAX = 10'000'000'000;
// DOS versions that report through function 30h; 8.0 (Windows ME) never shipped bare.
constexpr int DOS_MAJOR_MIN = 2;
constexpr int DOS_MAJOR_MAX = 7;
// A FAT16 drive C: holds at most 2 GB.
constexpr std::int64_t DOS_FREE_KB_MAX = 2 * 1024 * 1024;
// DOS dates start in 1980; the RTC's century byte gives 19 or 20.
constexpr int RTC_YEAR_MIN = 1980;
constexpr int RTC_YEAR_MAX = 2099;
// A flash part at the top of the space sits above the largest RAM.
constexpr std::int64_t TOP_ADDRESS_MIN = RAM_KB_MAX * 1024;
constexpr std::int64_t TOP_ADDRESS_MAX = 0xFFFFF000;
constexpr std::int64_t BUS_CYCLE_NS_MIN = 30;
constexpr std::int64_t BUS_CYCLE_NS_MAX = 10'000;
constexpr std::int64_t TRANSIENT_FAILURES_MAX = 1000;
// A pass-through window is mapped by pages, and its top must fit above the 3 GB of RAM.
constexpr std::int64_t HOST_PAGE = 4096;
constexpr std::int64_t PASSTHROUGH_SIZE_MAX = 1 << 30;
constexpr std::int64_t WEAK_BIT_DECAY_US_MAX = 1'000'000;
// A [dos] files value naming a board module the simulator carries: "builtin:ref".
constexpr std::string_view BUILT_IN_PREFIX = "builtin:";
constexpr std::size_t DOS_BASE_NAME_MAX = 8;
constexpr std::size_t DOS_EXTENSION_MAX = 3;
// What ends a value cut short in a message.
constexpr std::string_view ELLIPSIS = "...";

std::string in_quotes(std::string_view text) {
    return "\"" + shown(text) + "\"";
}

// toml++ quotes the key or value it stumbled on in single quotes, and cuts its message
// off at a length of its own, maybe before the closing quote.
std::string with_quoted_runs_shown(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t open = text.find('\''); open != std::string_view::npos;
         open = text.find('\'', at)) {
        const std::size_t close = std::min(text.find('\'', open + 1), text.size());
        out += std::string(text.substr(at, open + 1 - at)) +
               shown(text.substr(open + 1, close - open - 1));
        if (close == text.size()) return out;
        out += "'";
        at = close + 1;
    }
    return out + std::string(text.substr(at));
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

// "platform.bin" -> "PLATFORM.BIN": a name a file in the root of drive C: can have, in
// capitals; nothing for a longer name, a path, a wildcard or a device's name.
std::optional<std::string> dos_file_name(std::string_view text) {
    std::string name;
    std::size_t base = 0;
    std::size_t extension = 0;
    bool dot = false;
    for (const char c : text) {
        if (c == '.') {
            if (dot || base == 0) return std::nullopt;
            dot = true;
            name.push_back(c);
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool allowed =
            letter || (c >= '0' && c <= '9') ||
            (c != 0 && std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos);
        if (!allowed) return std::nullopt;
        if (dot ? ++extension > DOS_EXTENSION_MAX : ++base > DOS_BASE_NAME_MAX) {
            return std::nullopt;
        }
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (base == 0 || (dot && extension == 0)) return std::nullopt;
    // Character devices answer to these names in every folder.
    static constexpr std::string_view devices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    const std::string_view stem = std::string_view(name).substr(0, base);
    if (std::find(std::begin(devices), std::end(devices), stem) != std::end(devices)) {
        return std::nullopt;
    }
    return name;
}

// The files the simulator carries, as a description names them.
std::string built_in_list() {
    std::string known;
    for (const BuiltInFile& f : built_in_files()) {
        std::string name = std::string(BUILT_IN_PREFIX) + std::string(f.board);
        if (f.name != BUILT_IN_MODULE_NAME) name += "/" + std::string(f.name);
        known += (known.empty() ? "" : ", ") + in_quotes(name);
    }
    return known;
}

class Reader;

// One key of a table: `read` checks its value and stores it in the target, or, for a
// dotted sub-table ("faults.silent"), `read` is null and `dotted` holds its keys.
template <class Target>
struct Key {
    std::string_view name;
    void (*read)(const Reader&, const toml::node&, const std::string& label, Target&);
    std::span<const Key> dotted = {};
};

template <class Target>
std::string key_list(std::span<const Key<Target>> keys) {
    std::string list;
    for (const Key<Target>& key : keys) list += (list.empty() ? "" : ", ") + std::string(key.name);
    return list;
}

// Typed values of one description; every refusal names the file, the line and the key.
class Reader {
  public:
    Reader(std::string source, std::filesystem::path source_dir)
        : source_(std::move(source)), source_dir_(std::move(source_dir)) {}

    std::string where(const toml::source_region& region) const {
        return source_ + ":" + std::to_string(region.begin.line);
    }

    [[noreturn]] void fail(const toml::source_region& region, const std::string& label,
                           const std::string& what) const {
        throw refusal_at(where(region), label, what);
    }

    [[noreturn]] void wrong_type(const toml::node& node, const std::string& label,
                                 const char* expected) const {
        fail(node.source(), label,
             std::string("expected ") + expected + ", got " + type_name(node.type()));
    }

    const toml::table& table(const toml::node& node, const std::string& label) const {
        const auto* t = node.as_table();
        if (!t) wrong_type(node, label, "a table");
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

    // One of `choices`; the refusal lists them as "a", "b" or "c".
    template <class Value, std::size_t N>
    Value choice(const toml::node& node, const std::string& label,
                 const std::array<std::pair<std::string_view, Value>, N>& choices) const {
        const std::string v = text(node, label);
        std::string expected;
        for (std::size_t i = 0; i < N; ++i) {
            if (choices[i].first == v) return choices[i].second;
            expected += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + in_quotes(choices[i].first);
        }
        fail(node.source(), label, "expected " + expected + ", got " + in_quotes(v));
    }

    std::filesystem::path file_name(const toml::node& node, const std::string& label) const {
        const std::filesystem::path file = text(node, label);
        return file.empty() || file.is_absolute() ? file : source_dir_ / file;
    }

    // A quoted "YYYY-MM-DD HH:MM:SS", or the same as a TOML local date-time.
    std::string start_time(const toml::node& node, const std::string& label) const {
        std::string v;
        if (const auto* dt = node.as_date_time()) {
            const toml::date_time& d = dt->get();
            if (d.offset) wrong_type(node, label, "a local date and time (no time zone)");
            v = wall_clock_text(
                {d.date.year, d.date.month, d.date.day, d.time.hour, d.time.minute, d.time.second});
        } else {
            v = text(node, label);
        }
        const auto time = read_wall_clock(v);
        if (!time || time->year < RTC_YEAR_MIN || time->year > RTC_YEAR_MAX) {
            fail(node.source(), label,
                 "expected \"YYYY-MM-DD HH:MM:SS\" between " + std::to_string(RTC_YEAR_MIN) +
                     " and " + std::to_string(RTC_YEAR_MAX) + ", got " + in_quotes(v));
        }
        return v;
    }

    // Every key of `t` through its row of `keys`; `prefix` makes the key's label.
    template <class Target>
    void read_keys(const toml::table& t, const std::string& prefix,
                   std::span<const Key<Target>> keys, Target& target) const {
        for (auto&& [key, node] : t) {
            const std::string label = prefix + shown(key.str());
            // Named apart: clang 14 cannot capture a structured binding.
            const std::string_view name = key.str();
            const auto row = std::find_if(keys.begin(), keys.end(),
                                          [&](const Key<Target>& k) { return k.name == name; });
            if (row == keys.end()) {
                fail(key.source(), label, "unknown key; valid keys: " + key_list(keys));
            }
            if (row->read) {
                row->read(*this, node, label, target);
            } else {
                read_keys(table(node, label), label + ".", row->dotted, target);
            }
        }
    }

  private:
    std::string source_;
    std::filesystem::path source_dir_;
};

constexpr std::array<std::pair<std::string_view, VideoAdapter>, 3> VIDEO_ADAPTERS = {{
    {"colour", VideoAdapter::colour},
    {"monochrome", VideoAdapter::monochrome},
    {"none", VideoAdapter::none},
}};
constexpr std::array<std::pair<std::string_view, RtcCondition>, 4> RTC_CONDITIONS = {{
    {"running", RtcCondition::running},
    {"stopped", RtcCondition::stopped},
    {"halted", RtcCondition::halted},
    {"absent", RtcCondition::absent},
}};
constexpr std::array<std::pair<std::string_view, BoardLine>, 2> WRITE_ENABLE_LINES = {{
    {"on", BoardLine::on},
    {"chipset", BoardLine::chipset},
}};
constexpr std::array<std::pair<std::string_view, BoardLine>, 3> BOARD_LINES = {{
    {"on", BoardLine::on},
    {"off", BoardLine::off},
    {"chipset", BoardLine::chipset},
}};
constexpr std::array<std::pair<std::string_view, SdpAtPowerOn>, 3> SDP_STATES = {{
    {"on", SdpAtPowerOn::on},
    {"off", SdpAtPowerOn::off},
    {"shipped", SdpAtPowerOn::shipped},
}};

using MachineKey = Key<MachineConfig>;
using FlashKey = Key<FlashConfig>;

constexpr MachineKey MEMORY_KEYS[] = {
    {"ram_kb",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.ram_kb = static_cast<std::uint32_t>(r.integer(n, l, RAM_KB_MIN, RAM_KB_MAX));
     }},
};

constexpr MachineKey DOS_KEYS[] = {
    {"version",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         const std::string v = r.text(n, l);
         if (!parse_dos_version(v, c.dos_major, c.dos_minor)) {
             r.fail(n.source(), l,
                    "expected \"MAJOR.MINOR\" with major " + std::to_string(DOS_MAJOR_MIN) +
                        " to " + std::to_string(DOS_MAJOR_MAX) + " and minor 0 to 99, got " +
                        in_quotes(v));
         }
     }},
    {"files",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         const toml::table& files = r.table(n, l);
         c.drive_files.clear();
         for (auto&& [key, value] : files) {
             const std::string label = l + " " + in_quotes(key.str());
             const auto name = dos_file_name(key.str());
             if (!name) {
                 r.fail(key.source(), label,
                        "not a DOS file name (8.3, no folder, no device name)");
             }
             const bool taken = std::any_of(c.drive_files.begin(), c.drive_files.end(),
                                            [&](const DriveFile& f) { return f.name == *name; });
             if (taken) r.fail(key.source(), label, "names " + *name + " a second time");
             const std::string host = r.text(value, label);
             if (host.rfind(BUILT_IN_PREFIX, 0) == 0) {
                 const std::string board = host.substr(BUILT_IN_PREFIX.size());
                 if (built_in_file(board).empty()) {
                     r.fail(value.source(), label,
                            "no board file " + in_quotes(board) + " is built in; there are " +
                                built_in_list());
                 }
                 c.drive_files.push_back({*name, {}, board, r.where(value.source())});
             } else if (host.empty()) {
                 r.fail(value.source(), label,
                        "expected a host file or \"" + std::string(BUILT_IN_PREFIX) + "BOARD\"");
             } else {
                 c.drive_files.push_back(
                     {*name, r.file_name(value, label), {}, r.where(value.source())});
             }
         }
     }},
    {"free_kb",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.dos_free_kb = static_cast<std::uint32_t>(r.integer(n, l, 0, DOS_FREE_KB_MAX));
     }},
};

constexpr MachineKey VIDEO_KEYS[] = {
    {"adapter", [](const Reader& r, const toml::node& n, const std::string& l,
                   MachineConfig& c) { c.video = r.choice(n, l, VIDEO_ADAPTERS); }},
};

constexpr MachineKey BIOS_KEYS[] = {
    {"apm", [](const Reader& r, const toml::node& n, const std::string& l,
               MachineConfig& c) { c.apm = r.boolean(n, l); }},
    {"id",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.board_id = r.text(n, l);
         const bool printable = std::all_of(c.board_id.begin(), c.board_id.end(),
                                            [](char ch) { return ch >= ' ' && ch <= '~'; });
         if (c.board_id.size() > BOARD_ID_MAX || !printable) {
             r.fail(n.source(), l,
                    "expected at most " + std::to_string(BOARD_ID_MAX) +
                        " printable ASCII characters, got " + in_quotes(c.board_id));
         }
     }},
};

template <bool MachineConfig::*flag>
void read_flag(const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
    c.*flag = r.boolean(n, l);
}

constexpr MachineKey MEMORY_MANAGER_KEYS[] = {
    {"ems", read_flag<&MachineConfig::ems>},
    {"vcpi", read_flag<&MachineConfig::vcpi>},
    {"xms", read_flag<&MachineConfig::xms>},
    {"dpmi", read_flag<&MachineConfig::dpmi>},
};

constexpr MachineKey RTC_KEYS[] = {
    {"state", [](const Reader& r, const toml::node& n, const std::string& l,
                 MachineConfig& c) { c.rtc = r.choice(n, l, RTC_CONDITIONS); }},
    {"start", [](const Reader& r, const toml::node& n, const std::string& l,
                 MachineConfig& c) { c.rtc_start = r.start_time(n, l); }},
    {"cmos_file", [](const Reader& r, const toml::node& n, const std::string& l,
                     MachineConfig& c) { c.cmos_file = r.file_name(n, l); }},
    {"stops_after_ms",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.rtc_stops_after_ms =
             static_cast<std::uint64_t>(r.integer(n, l, 0, TIME_LIMIT_S_MAX * 1000));
     }},
};

constexpr MachineKey KEYBOARD_KEYS[] = {
    {"keys",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         const auto* list = n.as_array();
         if (!list) r.wrong_type(n, l, "an array of key names");
         c.keys.clear();
         for (const toml::node& element : *list) {
             const std::string name = r.text(element, l);
             if (!key_by_name(name)) {
                 r.fail(element.source(), l, "unknown key name " + in_quotes(name));
             }
             c.keys.push_back(name);
         }
     }},
};

constexpr MachineKey CHIPSET_KEYS[] = {
    {"flash_control_port",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.flash_control_port = static_cast<std::uint16_t>(r.integer(n, l, 0, 0xFFFF));
         // Whether another device has the port is the machine's to say when it wires the
         // chipset; the place goes with it for the message.
         c.flash_control_port_at = r.where(n.source());
     }},
};

constexpr MachineKey LIMITS_KEYS[] = {
    {"time_s",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.time_limit_s =
             static_cast<std::uint64_t>(r.integer(n, l, TIME_LIMIT_S_MIN, TIME_LIMIT_S_MAX));
     }},
    {"board_instructions",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         c.board_instructions = static_cast<std::uint64_t>(
             r.integer(n, l, BOARD_INSTRUCTIONS_MIN, BOARD_INSTRUCTIONS_MAX));
     }},
};

constexpr MachineKey SIMULATION_KEYS[] = {
    {"fast_forward", [](const Reader& r, const toml::node& n, const std::string& l,
                        MachineConfig& c) { c.fast_forward = r.boolean(n, l); }},
};

constexpr Key<StuckBitsConfig> STUCK_BITS_KEYS[] = {
    {"offset",
     [](const Reader& r, const toml::node& n, const std::string& l, StuckBitsConfig& s) {
         s.offset = static_cast<std::uint32_t>(r.integer(n, l, 0, UINT32_MAX));
     }},
    {"mask",
     [](const Reader& r, const toml::node& n, const std::string& l, StuckBitsConfig& s) {
         s.mask = static_cast<std::uint8_t>(r.integer(n, l, 0, 0xFF));
     }},
    {"value",
     [](const Reader& r, const toml::node& n, const std::string& l, StuckBitsConfig& s) {
         s.value = static_cast<std::uint8_t>(r.integer(n, l, 0, 0xFF));
     }},
};

constexpr Key<WeakBitsConfig> WEAK_BITS_KEYS[] = {
    {"offset",
     [](const Reader& r, const toml::node& n, const std::string& l, WeakBitsConfig& w) {
         w.offset = static_cast<std::uint32_t>(r.integer(n, l, 0, UINT32_MAX));
     }},
    {"mask",
     [](const Reader& r, const toml::node& n, const std::string& l, WeakBitsConfig& w) {
         w.mask = static_cast<std::uint8_t>(r.integer(n, l, 0, 0xFF));
     }},
};

template <bool FlashConfig::*flag>
void read_fault(const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
    f.*flag = r.boolean(n, l);
}

constexpr FlashKey FAULT_KEYS[] = {
    {"stuck_bits",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         const auto* list = n.as_array();
         if (!list) r.wrong_type(n, l, "an array of {offset, mask, value} tables");
         for (const toml::node& element : *list) {
             const auto* t = element.as_table();
             if (!t) r.wrong_type(element, l, "an {offset, mask, value} table");
             StuckBitsConfig stuck;
             r.read_keys<StuckBitsConfig>(*t, l + ".", STUCK_BITS_KEYS, stuck);
             f.stuck_bits.push_back(stuck);
         }
     }},
    {"program_never_completes", read_fault<&FlashConfig::program_never_completes>},
    {"erase_never_completes", read_fault<&FlashConfig::erase_never_completes>},
    {"vpp_low", read_fault<&FlashConfig::vpp_low>},
    {"silent", read_fault<&FlashConfig::silent>},
    {"power_loss_cycle",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.power_loss_cycle = static_cast<std::uint64_t>(r.integer(n, l, 1, INT64_MAX));
     }},
    {"transient_failures",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.transient_failures =
             static_cast<std::uint32_t>(r.integer(n, l, 0, TRANSIENT_FAILURES_MAX));
     }},
    {"weak_bits",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         const auto* list = n.as_array();
         if (!list) r.wrong_type(n, l, "an array of {offset, mask} tables");
         for (const toml::node& element : *list) {
             const auto* t = element.as_table();
             if (!t) r.wrong_type(element, l, "an {offset, mask} table");
             WeakBitsConfig weak;
             r.read_keys<WeakBitsConfig>(*t, l + ".", WEAK_BITS_KEYS, weak);
             f.weak_bits.push_back(weak);
         }
     }},
    {"weak_bit_decay_us",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.weak_bit_decay_us =
             static_cast<std::uint32_t>(r.integer(n, l, 1, WEAK_BIT_DECAY_US_MAX));
     }},
};

PassthroughWindow& window(FlashConfig& f) {
    if (!f.passthrough) f.passthrough.emplace();
    return *f.passthrough;
}

std::int64_t page_multiple(const Reader& r, const toml::node& n, const std::string& l,
                           std::int64_t min, std::int64_t max) {
    const std::int64_t v = r.integer(n, l, min, max);
    if (v % HOST_PAGE != 0) r.fail(n.source(), l, "must be a multiple of 4096");
    return v;
}

constexpr FlashKey PASSTHROUGH_KEYS[] = {
    {"device", [](const Reader& r, const toml::node& n, const std::string& l,
                  FlashConfig& f) { window(f).device = r.file_name(n, l); }},
    {"address",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         window(f).address = static_cast<std::uint64_t>(page_multiple(r, n, l, 0, INT64_MAX));
     }},
    {"size",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         window(f).size =
             static_cast<std::uint32_t>(page_multiple(r, n, l, HOST_PAGE, PASSTHROUGH_SIZE_MAX));
     }},
};

constexpr FlashKey FLASH_KEYS[] = {
    {"part",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.part = r.text(n, l);
         if (!flash::find_catalogue_part(f.part)) {
             r.fail(n.source(), l,
                    "no such part " + in_quotes(f.part) +
                        " (names as the /DEV list shows them, e.g. \"AMD 29F002T\")");
         }
     }},
    {"top", [](const Reader& r, const toml::node& n, const std::string& l,
               FlashConfig& f) { f.top = r.boolean(n, l); }},
    {"top_address",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         // 0 is the default written out: 4 GB less the part's size.
         const std::int64_t at = r.integer(n, l, 0, TOP_ADDRESS_MAX);
         if (at != 0 && at < TOP_ADDRESS_MIN) {
             r.fail(n.source(), l, "must be 0 or above the RAM's 3 GB, got " + std::to_string(at));
         }
         f.top_address = static_cast<std::uint32_t>(at);
         if (f.top_address % 4096 != 0) r.fail(n.source(), l, "must be a multiple of 4096");
     }},
    {"legacy", [](const Reader& r, const toml::node& n, const std::string& l,
                  FlashConfig& f) { f.legacy = r.boolean(n, l); }},
    {"contents_file", [](const Reader& r, const toml::node& n, const std::string& l,
                         FlashConfig& f) { f.contents_file = r.file_name(n, l); }},
    {"initial_contents",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         const std::string value = r.text(n, l);
         f.initial_contents.clear();
         f.initial_built_in.clear();
         if (value.rfind(BUILT_IN_PREFIX, 0) == 0) {
             f.initial_built_in = value.substr(BUILT_IN_PREFIX.size());
             if (f.initial_built_in.find('/') == std::string::npos ||
                 built_in_file(f.initial_built_in).empty()) {
                 r.fail(n.source(), l,
                        "no board file " + in_quotes(f.initial_built_in) +
                            " is built in; there are " + built_in_list());
             }
         } else if (value.empty()) {
             r.fail(n.source(), l,
                    "expected a host file or \"" + std::string(BUILT_IN_PREFIX) + "BOARD/FILE\"");
         } else {
             f.initial_contents = r.file_name(n, l);
         }
     }},
    {"bus_cycle_ns",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.bus_cycle_ns =
             static_cast<std::uint32_t>(r.integer(n, l, BUS_CYCLE_NS_MIN, BUS_CYCLE_NS_MAX));
     }},
    {"data_width",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         const std::int64_t bits = r.integer(n, l, 8, 16);
         if (bits != 8 && bits != 16) r.fail(n.source(), l, "must be 8 or 16");
         f.data_width = static_cast<std::uint8_t>(bits);
     }},
    {"write_enable", [](const Reader& r, const toml::node& n, const std::string& l,
                        FlashConfig& f) { f.write_enable = r.choice(n, l, WRITE_ENABLE_LINES); }},
    {"vpp", [](const Reader& r, const toml::node& n, const std::string& l,
               FlashConfig& f) { f.vpp = r.choice(n, l, BOARD_LINES); }},
    {"boot_block_unlock",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.boot_block_unlock = r.choice(n, l, BOARD_LINES);
     }},
    {"maker_id",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.maker_id = static_cast<std::uint8_t>(r.integer(n, l, 0, 0xFF));
     }},
    {"device_id",
     [](const Reader& r, const toml::node& n, const std::string& l, FlashConfig& f) {
         f.device_id = static_cast<std::uint16_t>(r.integer(n, l, 0, 0xFFFF));
     }},
    {"sdp", [](const Reader& r, const toml::node& n, const std::string& l,
               FlashConfig& f) { f.sdp = r.choice(n, l, SDP_STATES); }},
    {"faults", nullptr, FAULT_KEYS},
    {"passthrough", nullptr, PASSTHROUGH_KEYS},
};

constexpr MachineKey PASSTHROUGH_PORT_KEYS[] = {
    {"ports",
     [](const Reader& r, const toml::node& n, const std::string& l, MachineConfig& c) {
         const auto* list = n.as_array();
         if (!list) r.wrong_type(n, l, "an array of port numbers");
         c.passthrough_ports.clear();
         c.passthrough_ports_at = r.where(n.source());
         for (const toml::node& element : *list) {
             const auto port = static_cast<std::uint16_t>(r.integer(element, l, 0, 0xFFFF));
             if (std::find(c.passthrough_ports.begin(), c.passthrough_ports.end(), port) !=
                 c.passthrough_ports.end()) {
                 r.fail(element.source(), l, "port " + std::to_string(port) + " is named twice");
             }
             c.passthrough_ports.push_back(port);
         }
     }},
};

// The [tables] of a description, in the README's order.
struct Section {
    std::string_view name;
    std::span<const MachineKey> keys;
};
constexpr Section SECTIONS[] = {
    {"memory", MEMORY_KEYS},
    {"dos", DOS_KEYS},
    {"video", VIDEO_KEYS},
    {"bios", BIOS_KEYS},
    {"memory_managers", MEMORY_MANAGER_KEYS},
    {"rtc", RTC_KEYS},
    {"keyboard", KEYBOARD_KEYS},
    {"limits", LIMITS_KEYS},
    {"chipset", CHIPSET_KEYS},
    {"simulation", SIMULATION_KEYS},
    {"passthrough", PASSTHROUGH_PORT_KEYS},
};

constexpr std::string_view NAME_KEY = "name";
constexpr std::string_view FLASH_TABLE = "flash";
constexpr std::string_view FLASH_LABEL = "[[flash]]";

std::string section_label(std::string_view name) {
    return "[" + std::string(name) + "]";
}

std::string table_list() {
    std::string list;
    for (const Section& section : SECTIONS) list += section_label(section.name) + ", ";
    return list + std::string(FLASH_LABEL);
}

// Keys that describe the simulated part itself: a pass-through window reaches a real
// one, whose contents, codes and faults are its own.
constexpr std::string_view SIMULATED_PART_KEYS[] = {
    "contents_file", "initial_contents", "maker_id", "device_id", "sdp",
    "vpp",           "boot_block_unlock"};

// A [[flash]] table with passthrough: the window must be whole, and keys only a simulated
// part has are refused at their own line.
void read_passthrough(const Reader& r, const toml::table& t, FlashConfig& flash,
                      MachineConfig& config) {
    const std::string label(FLASH_LABEL);
    const toml::node& node = *t.get("passthrough");
    const PassthroughWindow& w = *flash.passthrough;
    const toml::table& keys = *node.as_table();
    for (const char* key : {"device", "address", "size"}) {
        if (!keys.contains(key)) {
            r.fail(node.source(), label + " passthrough",
                   "needs device, address and size; " + std::string(key) + " is missing");
        }
    }
    const auto refuse = [&](const toml::node& n, const std::string& key) {
        r.fail(n.source(), label + " " + key,
               "belongs to a simulated part; refused with passthrough, whose part is real");
    };
    for (const std::string_view key : SIMULATED_PART_KEYS) {
        if (const toml::node* n = t.get(key)) refuse(*n, std::string(key));
    }
    if (const toml::node* faults = t.get("faults")) {
        const toml::table* sub = faults->as_table();
        if (sub && !sub->empty()) {
            refuse(sub->cbegin()->second, "faults." + std::string(sub->cbegin()->first.str()));
        }
        refuse(*faults, "faults");
    }
    if (!flash.top && !flash.legacy) {
        r.fail(t.source(), label, "is mapped nowhere: top and legacy are both false");
    }
    if (flash.top_address != 0 && std::uint64_t{flash.top_address} + w.size > (1ull << 32)) {
        r.fail(t.source(), label + " top_address", "the window would reach past 4 GB");
    }
    config.flash.push_back(std::move(flash));
}

void read_flash(const Reader& r, const toml::table& t, MachineConfig& config) {
    FlashConfig flash;
    r.read_keys<FlashConfig>(t, std::string(FLASH_LABEL) + " ", FLASH_KEYS, flash);
    flash.written.table = r.where(t.source());
    for (auto&& [key, node] : t) {
        flash.written.keys.emplace_back(std::string(key.str()), r.where(key.source()));
    }
    if (flash.passthrough) return read_passthrough(r, t, flash, config);
    const flash::CatalogueEntry* entry =
        flash.part.empty() ? nullptr : flash::find_catalogue_part(flash.part);
    const std::string label(FLASH_LABEL);
    if (!entry) r.fail(t.source(), label, "needs a part");
    if (!flash.top && !flash.legacy) {
        r.fail(t.source(), label, "is mapped nowhere: top and legacy are both false");
    }
    if (flash.data_width == 16 && !flash::takes_word_cycles(*entry)) {
        r.fail(t.source(), label + " data_width",
               "16 needs an x16 part with a word mode; the " +
                   flash::single_spaced(entry->params.name) + " is wired for bytes");
    }
    // Keys that depend on the part: refused at their own line, wherever the part is named.
    const std::string part_name = flash::single_spaced(entry->params.name);
    if (const toml::node* n = t.get("device_id");
        n && *flash.device_id > 0xFF && entry->params.device_id <= 0xFF) {
        r.fail(n->source(), label + " device_id",
               "the " + part_name + " reports a one-byte device code (0 to 255)");
    }
    if (const toml::node* n = t.get("sdp");
        n && entry->params.family != flash::Family::page_write) {
        r.fail(n->source(), label + " sdp",
               "the " + part_name + " has no software data protection (page-write parts only)");
    }
    const std::uint32_t size = entry->params.size_bytes;
    if (!flash.initial_built_in.empty() && built_in_file(flash.initial_built_in).size() != size) {
        r.fail(t.source(), label + " initial_contents",
               in_quotes(std::string(BUILT_IN_PREFIX) + flash.initial_built_in) + " holds " +
                   std::to_string(built_in_file(flash.initial_built_in).size()) + " bytes, the " +
                   flash::single_spaced(entry->params.name) + " has " + std::to_string(size));
    }
    if (flash.top_address != 0 && std::uint64_t{flash.top_address} + size > (1ull << 32)) {
        r.fail(t.source(), label + " top_address", "the part would reach past 4 GB");
    }
    config.flash.push_back(std::move(flash));
}

void read_description(const Reader& r, const toml::table& root, MachineConfig& config) {
    for (auto&& [key, node] : root) {
        const std::string_view name = key.str();
        const std::string label = shown(name);
        const auto section = std::find_if(std::begin(SECTIONS), std::end(SECTIONS),
                                          [&](const Section& s) { return s.name == name; });
        if (name == NAME_KEY) {
            config.name = r.text(node, label);
            if (config.name.empty()) r.fail(node.source(), label, "must not be empty");
        } else if (name == FLASH_TABLE) {
            // The description's parts replace the reference board's; [] leaves none.
            const auto* list = node.as_array();
            if (!list || !(list->empty() || list->is_array_of_tables())) {
                r.wrong_type(node, label, "[[flash]] tables (or [] for none)");
            }
            config.flash.clear();
            for (const toml::node& element : *list) read_flash(r, *element.as_table(), config);
        } else if (section != std::end(SECTIONS)) {
            r.read_keys(r.table(node, label), section_label(name) + " ", section->keys, config);
        } else if (node.is_table()) {
            r.fail(key.source(), section_label(name),
                   "unknown table; valid tables: " + table_list());
        } else {
            r.fail(key.source(), label,
                   "unknown key; valid keys: " + std::string(NAME_KEY) + " and the tables " +
                       table_list());
        }
    }
}

template <class Target>
void list_keys(std::vector<DescriptionKey>& out, const std::string& table,
               const std::string& prefix, std::span<const Key<Target>> keys) {
    for (const Key<Target>& key : keys) {
        if (key.read) {
            out.push_back({table, prefix + std::string(key.name)});
        } else {
            list_keys(out, table, prefix + std::string(key.name) + ".", key.dotted);
        }
    }
}

}  // namespace

bool WrittenAt::wrote(std::string_view key) const {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
}

std::string WrittenAt::of(std::string_view key) const {
    const auto k =
        std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
    return k != keys.end() ? k->second : table;
}

std::string shown_file(const std::filesystem::path& file) {
    const std::string name = file.string();
    if (name.size() <= SHOWN_TEXT_MAX) return name;
    std::size_t from = name.size() - (SHOWN_TEXT_MAX - ELLIPSIS.size());
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    return std::string(ELLIPSIS) + name.substr(from);
}

ConfigError refusal_at(const std::string& place, const std::string& label,
                       const std::string& what) {
    return ConfigError{(place.empty() ? "" : place + ": ") + label + ": " + what};
}

std::string shown(std::string_view text) {
    if (text.size() <= SHOWN_TEXT_MAX) return std::string(text);
    std::size_t keep = SHOWN_TEXT_MAX - ELLIPSIS.size();
    // Never half of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return std::string(text.substr(0, keep)) + std::string(ELLIPSIS);
}

MachineConfig parse_machine_config(std::string_view toml_text, const std::string& source_name) {
    MachineConfig config;
    config.source_dir = std::filesystem::path(source_name).parent_path();
    toml::table root;
    try {
        root = toml::parse(toml_text, source_name);
    } catch (const toml::parse_error& e) {
        throw ConfigError{source_name + ":" + std::to_string(e.source().begin.line) +
                          ": TOML syntax error: " + with_quoted_runs_shown(e.description())};
    }
    read_description(Reader(source_name, config.source_dir), root, config);
    return config;
}

std::vector<DescriptionKey> description_keys() {
    std::vector<DescriptionKey> keys = {{"", std::string(NAME_KEY)}};
    for (const Section& section : SECTIONS) {
        list_keys(keys, section_label(section.name), "", section.keys);
    }
    list_keys<FlashConfig>(keys, std::string(FLASH_LABEL), "", FLASH_KEYS);
    return keys;
}

bool passes_through(const MachineConfig& config) {
    return !config.passthrough_ports.empty() ||
           std::any_of(config.flash.begin(), config.flash.end(),
                       [](const FlashConfig& f) { return f.passthrough.has_value(); });
}

MachineConfig built_in_machine(const std::filesystem::path& disk_dir) {
    MachineConfig config;
    config.disk_dir = disk_dir;
    config.flash.front().contents_file = disk_dir / REFERENCE_CONTENTS_FILE;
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
