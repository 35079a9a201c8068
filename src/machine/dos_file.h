// The run-time library's part of DOS: handle-level file calls, a buffered text-mode
// reader and standard output, all through interrupt 21h with the bytes passing through
// the transfer buffer in the program's data segment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ground/data_layout.h"
#include "ground/hardware.h"

namespace kerfly {

constexpr std::uint8_t DOS_OPEN_READ = 0x00;
constexpr std::uint8_t DOS_OPEN_READ_WRITE = 0x02;
constexpr std::uint16_t DOS_STANDARD_OUTPUT = 1;
constexpr std::uint16_t DOS_ATTRIBUTES_NORMAL = 0x0000;

// The DOS error codes the program tells apart.
constexpr std::uint16_t DOS_ERROR_FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t DOS_ERROR_PATH_NOT_FOUND = 0x03;
constexpr std::uint16_t DOS_ERROR_ACCESS_DENIED = 0x05;
constexpr std::uint16_t DOS_ERROR_SHARING_VIOLATION = 0x20;
constexpr std::uint16_t DOS_ERROR_LOCK_VIOLATION = 0x21;
constexpr std::uint16_t DOS_ERROR_FILE_EXISTS = 0x50;

// False on a DOS error or a name that does not fit the name buffer.
bool dos_open(Hardware& hw, const std::string& name, std::uint8_t mode, std::uint16_t& handle);
// The same open, telling why it failed: 0, or the DOS error code (a name that does not
// fit the name buffer counts as a path DOS cannot find).
std::uint16_t dos_open_file(Hardware& hw, const std::string& name, std::uint8_t mode,
                            std::uint16_t& handle);
// Function 3Ch: makes the file, or cuts an existing one to nothing. 0 or the DOS error.
std::uint16_t dos_create(Hardware& hw, const std::string& name, std::uint16_t attributes,
                         std::uint16_t& handle);
// Function 5Bh (DOS 3 and later): makes the file only when it does not exist yet, else
// DOS_ERROR_FILE_EXISTS. 0 or the DOS error.
std::uint16_t dos_create_new(Hardware& hw, const std::string& name, std::uint16_t attributes,
                             std::uint16_t& handle);
bool dos_delete(Hardware& hw, const std::string& name);
// Bytes read (fewer at end of file), or -1 on a DOS error.
int dos_read(Hardware& hw, std::uint16_t handle, std::span<std::uint8_t> bytes);
// One read of up to count bytes straight into the buffer: bytes read, or -1.
int dos_read_into(Hardware& hw, std::uint16_t handle, FarPointer buffer, std::uint16_t count);
// Bytes written, or -1 on a DOS error.
int dos_write(Hardware& hw, std::uint16_t handle, std::span<const std::uint8_t> bytes);
// One write of count bytes straight from the buffer: bytes written (fewer on a full
// disk), or -1. A count of 0 would cut the file, so it writes nothing.
int dos_write_from(Hardware& hw, std::uint16_t handle, FarPointer buffer, std::uint16_t count);
bool dos_close(Hardware& hw, std::uint16_t handle);
// Moves the file pointer to the end: false on a DOS error, else the file's length.
bool dos_seek_end(Hardware& hw, std::uint16_t handle, std::uint32_t& position);
// False when DOS has no block of that many paragraphs.
bool dos_allocate(Hardware& hw, std::uint16_t paragraphs, std::uint16_t& segment);
bool dos_free(Hardware& hw, std::uint16_t segment);

// Text mode as the C run-time has it: a line feed goes out as CR LF.
void write_standard_output(Hardware& hw, std::string_view text);

// A file opened for reading in text mode: CR LF comes back as LF and a Ctrl-Z ends
// the file.
struct TextFile {
    std::uint16_t handle = 0;
    std::array<std::uint8_t, DOS_TRANSFER_BUFFER_SIZE> buffer{};
    std::size_t filled = 0;
    std::size_t next = 0;
    bool at_end = false;
};

constexpr int TEXT_END_OF_FILE = -1;

bool open_text_file(Hardware& hw, const std::string& name, TextFile& file);
// The next character (0 to 255), or TEXT_END_OF_FILE.
int read_text_char(Hardware& hw, TextFile& file);
// As fgets: up to size - 1 characters, stopping after a line feed, then a NUL. False
// when the file had nothing left.
bool read_text_line(Hardware& hw, TextFile& file, std::span<char> line);
void close_text_file(Hardware& hw, TextFile& file);

}  // namespace kerfly
