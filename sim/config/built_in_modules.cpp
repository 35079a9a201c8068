/*
 * Finds carried files by a linear search with case-sensitive matches on board and name.
 */
#include "sim/config/built_in_modules.h"

namespace kerfly::sim {

std::span<const std::uint8_t> built_in_file(std::string_view reference) {
    const std::size_t slash = reference.find('/');
    // Without a slash, npos makes substr keep the whole reference.
    const std::string_view board = reference.substr(0, slash);
    const std::string_view name =
        slash == std::string_view::npos ? BUILT_IN_MODULE_NAME : reference.substr(slash + 1);
    for (const BuiltInFile& file : built_in_files()) {
        if (file.board == board && file.name == name) return file.bytes;
    }
    return {};
}

std::span<const std::uint8_t> built_in_module(std::string_view board) {
    // Refusing a slash keeps callers from getting another of the board's files.
    if (board.find('/') != std::string_view::npos) return {};
    return built_in_file(board);
}

}  // namespace kerfly::sim
