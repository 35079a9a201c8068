/*
 * Replaces a file's whole contents by way of a temporary beside it.
 */
#include "sim/config/saved_file.h"

#include <fstream>

namespace kerfly::sim {

void save_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Forces out buffered bytes so that a late write error reaches the check below.
        out.flush();
        if (!out) throw SaveError{"cannot write " + temporary.string()};
    }
    // The inner block has closed the stream; Windows can refuse to rename an open file.
    std::filesystem::rename(temporary, file);
}

}  // namespace kerfly::sim
