// Description of a simulated PC: what is installed and how it starts. Read from a TOML
// machine description or taken from the built-in reference machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kerfly::sim {

enum class VideoAdapter : std::uint8_t { colour, monochrome, none };
enum class RtcCondition : std::uint8_t { running, stopped, absent };

struct MachineConfig {
    std::string name = "built-in reference machine";
    // Where the description came from; relative file names are resolved against it.
    std::filesystem::path source_dir;

    std::uint32_t ram_kb = 16384;  // conventional plus extended
    std::uint64_t time_limit_s = 3600;

    std::uint8_t dos_major = 6;
    std::uint8_t dos_minor = 22;

    VideoAdapter video = VideoAdapter::colour;
    bool apm = true;

    bool ems = false;
    bool vcpi = false;
    bool xms = false;
    bool dpmi = false;

    RtcCondition rtc = RtcCondition::running;
    // Wall-clock time at power-on, "YYYY-MM-DD HH:MM:SS".
    std::string rtc_start = "2026-12-16 08:00:00";
    // CMOS bytes kept from run to run; empty for none.
    std::filesystem::path cmos_file;

    std::vector<std::string> keys;

    // The folder that is drive C:, the current and the program's directory.
    std::filesystem::path disk_dir = ".";
    std::string program_path = "C:\\KERFLY.EXE";
    // The utility's own command line, without the program path.
    std::vector<std::string> arguments;

    friend bool operator==(const MachineConfig&, const MachineConfig&) = default;
};

// Parses a machine description. Throws ConfigError naming the file, line and key.
MachineConfig load_machine_config(const std::filesystem::path& file);
MachineConfig parse_machine_config(std::string_view toml_text, const std::string& source_name);

struct ConfigError {
    std::string message;
};

}  // namespace kerfly::sim
