// Files a machine keeps from run to run (CMOS, flash contents).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kerfly::sim {

// A file the machine keeps could not be written after the run: a host problem, not a
// fault in the description.
struct SaveError {
    std::string message;
};

// Writes bytes to file.tmp, then renames it over file, so the file is always either the
// old one or the new one, never torn. Throws SaveError when the file cannot be written.
void save_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace kerfly::sim
