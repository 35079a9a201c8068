// DOS error codes, as INT 21h returns them in AX with carry set.
#pragma once

#include <cstdint>

namespace kerfly::sim::dos_error {

constexpr std::uint16_t INVALID_FUNCTION = 0x01;
constexpr std::uint16_t FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t PATH_NOT_FOUND = 0x03;
constexpr std::uint16_t TOO_MANY_OPEN_FILES = 0x04;
constexpr std::uint16_t ACCESS_DENIED = 0x05;
constexpr std::uint16_t INVALID_HANDLE = 0x06;
constexpr std::uint16_t ARENA_TRASHED = 0x07;
constexpr std::uint16_t NOT_ENOUGH_MEMORY = 0x08;
constexpr std::uint16_t INVALID_BLOCK = 0x09;
constexpr std::uint16_t INVALID_ACCESS = 0x0C;
constexpr std::uint16_t INVALID_DRIVE = 0x0F;
constexpr std::uint16_t FILE_EXISTS = 0x50;

}  // namespace kerfly::sim::dos_error
