// Description of a simulated PC: what is installed and how it starts. Read from a TOML
// machine description or taken from the built-in reference machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kerfly::sim {

enum class VideoAdapter : std::uint8_t { colour, monochrome, none };
enum class RtcCondition : std::uint8_t { running, stopped, halted, absent };

// Who drives a line of the flash socket: fixed by the board, or a bit of the chipset's
// flash control register that board code sets.
enum class BoardLine : std::uint8_t { off, on, chipset };

struct StuckBitsConfig {
    std::uint32_t offset = 0;
    std::uint8_t mask = 0;
    std::uint8_t value = 0;
    friend bool operator==(const StuckBitsConfig&, const StuckBitsConfig&) = default;
};

struct WeakBitsConfig {
    std::uint32_t offset = 0;
    std::uint8_t mask = 0;
    friend bool operator==(const WeakBitsConfig&, const WeakBitsConfig&) = default;
};

// Where a description wrote a table and its keys ("file:line"), for the refusals the
// machine makes when it is built from it; empty for what no description wrote.
struct WrittenAt {
    std::string table;
    std::vector<std::pair<std::string, std::string>> keys;  // key, "file:line"

    bool wrote(std::string_view key) const;
    // The key's place, or its table's when the key was left out.
    std::string of(std::string_view key) const;
    friend bool operator==(const WrittenAt&, const WrittenAt&) = default;
};

// A physical window of the host that a socket passes its bus cycles through to: the
// device file that reaches physical memory (/dev/mem, or a file standing in for it) and
// the physical address and size of the real flash part there, both multiples of 4 KB.
struct PassthroughWindow {
    std::filesystem::path device;
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    friend bool operator==(const PassthroughWindow&, const PassthroughWindow&) = default;
};

// A page-write part's software data protection at power-on.
enum class SdpAtPowerOn : std::uint8_t { shipped, on, off };

struct FlashConfig {
    std::string part;  // the device-list row the part stands for
    // A real part in place of a simulated one; `part` then only names it.
    std::optional<PassthroughWindow> passthrough;
    // Mapped at the top of 4 GB (at top_address, 0 = 4 GB less the part's size) and/or
    // at the top of the first megabyte. Without the legacy window the running BIOS
    // below 1 MB is a RAM copy of the part's top, taken at power-on.
    bool top = true;
    std::uint32_t top_address = 0;
    bool legacy = false;
    // Contents kept from run to run; empty: the part starts as initial_* say and is not
    // kept.
    std::filesystem::path contents_file;
    // What the part holds at power-on while there is no contents file (none given, or not
    // written yet): a host file of exactly the part's size, or a file the simulator
    // carries ("ref/CURRENT.ROM", built_in_modules.h); both empty: erased.
    std::filesystem::path initial_contents;
    std::string initial_built_in;
    std::uint32_t bus_cycle_ns = 720;  // an 8-bit ISA memory cycle with wait states
    // Bits of data bus the socket gives the part: 8, or 16 for an x16 part wired for words
    // (BYTE# high), which then takes a 16-bit bus cycle as one word cycle.
    std::uint8_t data_width = 8;
    BoardLine write_enable = BoardLine::chipset;
    BoardLine vpp = BoardLine::chipset;  // 12 V parts only
    BoardLine boot_block_unlock = BoardLine::chipset;
    // Codes the part answers in its ID mode in place of its row's.
    std::optional<std::uint8_t> maker_id;
    std::optional<std::uint16_t> device_id;
    SdpAtPowerOn sdp = SdpAtPowerOn::shipped;
    // Faults.
    std::vector<StuckBitsConfig> stuck_bits;
    std::vector<WeakBitsConfig> weak_bits;
    std::uint32_t weak_bit_decay_us = 100;
    std::uint32_t transient_failures = 0;  // program or erase operations that fail first
    bool program_never_completes = false;
    bool erase_never_completes = false;
    bool vpp_low = false;
    bool silent = false;
    std::uint64_t power_loss_cycle = 0;  // the bus cycle to the part that never happens; 0: none
    WrittenAt written;

    friend bool operator==(const FlashConfig&, const FlashConfig&) = default;
};

// The reference board's part: a 256 KB top-boot AMD 29F002T at 0xFFFC0000, written
// while the chipset's register opens writes, holding the board's current BIOS.
inline FlashConfig reference_flash_part() {
    FlashConfig part;
    part.part = "AMD 29F002T";
    part.initial_built_in = "ref/CURRENT.ROM";
    return part;
}

// The executable's machine without a description keeps its part in this file of the
// folder that is drive C:; deleting it starts again from the board's current BIOS.
constexpr std::string_view REFERENCE_CONTENTS_FILE = "REF1.BIN";

// A file drive C: holds besides the disk folder's, read-only: a host file read at
// power-on, or a board module the simulator carries (built_in_modules.h).
struct DriveFile {
    std::string name;  // in the root, 8.3 in capitals: "PLATFORM.BIN"
    std::filesystem::path host_file;
    std::string board;       // instead of a host file: the module of boards/<board>
    std::string written_at;  // "file:line" of its description's value, if one wrote it
    friend bool operator==(const DriveFile&, const DriveFile&) = default;
};

// The reference board's BIOS names the board at F000:E0C0, and its platform module
// checks for it there.
constexpr std::string_view REFERENCE_BOARD_ID = "KERFLY-REF1";
constexpr std::size_t BOARD_ID_MAX = 32;

struct MachineConfig {
    std::string name = "built-in reference machine";
    // Where the description came from; relative file names are resolved against it.
    std::filesystem::path source_dir;

    std::uint32_t ram_kb = 16384;  // conventional plus extended
    std::uint64_t time_limit_s = 3600;
    // Instructions one board procedure call may run before it counts as hung.
    std::uint64_t board_instructions = 100'000'000;
    // Idle waits on timed devices are skipped in one step rather than polled through.
    bool fast_forward = true;

    std::uint8_t dos_major = 6;
    std::uint8_t dos_minor = 22;
    std::vector<DriveFile> drive_files = {{"PLATFORM.BIN", {}, "ref", {}},
                                          {"REF.ROM", {}, "ref/IMAGE.ROM", {}}};
    // Free space of drive C: at power-on, in KB; none: the host folder's own.
    std::optional<std::uint32_t> dos_free_kb;

    VideoAdapter video = VideoAdapter::colour;
    bool apm = true;
    // The board identification string in the BIOS image; empty: none.
    std::string board_id = std::string(REFERENCE_BOARD_ID);

    bool ems = false;
    bool vcpi = false;
    bool xms = false;
    bool dpmi = false;

    RtcCondition rtc = RtcCondition::running;
    // Wall-clock time at power-on, "YYYY-MM-DD HH:MM:SS".
    std::string rtc_start = "2026-12-16 08:00:00";
    // Virtual time at which a running clock's oscillator dies; none: it never does.
    std::optional<std::uint64_t> rtc_stops_after_ms;
    // CMOS bytes kept from run to run; empty for none.
    std::filesystem::path cmos_file;

    std::vector<std::string> keys;

    // A description's own list replaces the reference board's part.
    std::vector<FlashConfig> flash = {reference_flash_part()};
    // The chipset's flash control register: bit 0 opens flash writes, bit 1 switches
    // 12 V to VPP, bit 2 unlocks boot blocks. Port 0xCF9 resets the machine.
    std::uint16_t flash_control_port = 0x00E8;
    // "file:line" of the description's flash_control_port, for the machine's refusal.
    std::string flash_control_port_at;
    // Ports the machine reaches on the host itself instead of simulating them.
    std::vector<std::uint16_t> passthrough_ports;
    std::string passthrough_ports_at;  // "file:line" of the list, if a description gave it

    // The folder that is drive C:, the current and the program's directory.
    std::filesystem::path disk_dir = ".";
    // Drive C: as a dry run has it: what the run creates, writes or deletes goes to
    // throwaway files, and the folder stays as it was. Set by the host, never by a
    // description.
    bool disk_scratch = false;
    std::string program_path = "C:\\KERFLY.EXE";
    // The utility's own command line, without the program path.
    std::vector<std::string> arguments;

    friend bool operator==(const MachineConfig&, const MachineConfig&) = default;
};

// Whether the machine reaches any of the host's own hardware.
bool passes_through(const MachineConfig& config);

// The built-in reference machine as the executable runs it: its part kept in
// REFERENCE_CONTENTS_FILE in disk_dir.
MachineConfig built_in_machine(const std::filesystem::path& disk_dir);

// Parses a machine description. Throws ConfigError naming the file, line and key.
MachineConfig load_machine_config(const std::filesystem::path& file);
MachineConfig parse_machine_config(std::string_view toml_text, const std::string& source_name);

// A key a description may hold: its table as written in messages ("" for the top level,
// "[rtc]", "[[flash]]") and its name, dotted below a sub-table ("faults.silent").
struct DescriptionKey {
    std::string table;
    std::string key;
    friend bool operator==(const DescriptionKey&, const DescriptionKey&) = default;
};
std::vector<DescriptionKey> description_keys();

struct ConfigError {
    std::string message;
};

// A refusal worded as the reader words its own, "file:line: label: what", without the
// place for what no description wrote.
ConfigError refusal_at(const std::string& place, const std::string& label, const std::string& what);

// Text a description gave, as messages show it: a value may be of any length, so past
// SHOWN_TEXT_MAX characters it is cut and ends in "...".
constexpr std::size_t SHOWN_TEXT_MAX = 60;
std::string shown(std::string_view text);
// A host file's name, cut from the front: its end says which file it is.
std::string shown_file(const std::filesystem::path& file);

}  // namespace kerfly::sim
