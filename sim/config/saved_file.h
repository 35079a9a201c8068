// Files a machine keeps from run to run (CMOS, flash contents).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace kerfly::sim {

// Writes bytes to file.tmp, then renames it over file, so the file is always either the
// old one or the new one, never torn. Throws ConfigError when the file cannot be written.
void save_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace kerfly::sim
