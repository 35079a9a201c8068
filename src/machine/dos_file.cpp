#include "machine/dos_file.h"

#include <algorithm>

#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr std::uint8_t INT_DOS = 0x21;
constexpr std::uint8_t DOS_CREATE_FILE = 0x3C;
constexpr std::uint8_t DOS_OPEN_FILE = 0x3D;
constexpr std::uint8_t DOS_CLOSE_FILE = 0x3E;
constexpr std::uint8_t DOS_READ_FILE = 0x3F;
constexpr std::uint8_t DOS_WRITE_FILE = 0x40;
constexpr std::uint8_t DOS_DELETE_FILE = 0x41;
constexpr std::uint8_t DOS_ALLOCATE_MEMORY = 0x48;
constexpr std::uint8_t DOS_FREE_MEMORY = 0x49;
constexpr std::uint8_t DOS_CREATE_NEW_FILE = 0x5B;
constexpr std::uint8_t DOS_MOVE_FILE_POINTER = 0x42;
constexpr std::uint8_t SEEK_FROM_END = 2;

constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t CTRL_Z = 0x1A;

bool failed(const Registers& r) {
    return (r.flags & FLAG_CARRY) != 0;
}

LinearAddress transfer_buffer(Hardware& hw) {
    return linear_of(hw.data_segment(), DOS_TRANSFER_BUFFER_OFFSET);
}

// Raw byte from the buffer, refilled from DOS; -1 at the end of the bytes on disk.
int next_raw(Hardware& hw, TextFile& file) {
    if (file.next == file.filled) {
        if (file.at_end) return TEXT_END_OF_FILE;
        const int got = dos_read(hw, file.handle, file.buffer);
        if (got <= 0) {
            file.at_end = true;
            return TEXT_END_OF_FILE;
        }
        file.filled = static_cast<std::size_t>(got);
        file.next = 0;
    }
    return file.buffer[file.next++];
}

int peek_raw(Hardware& hw, TextFile& file) {
    const int c = next_raw(hw, file);
    if (c != TEXT_END_OF_FILE) --file.next;
    return c;
}

// A call that takes a file name at DS:DX: 0 and AX in result, or the DOS error code.
std::uint16_t name_call(Hardware& hw, const std::string& name, Registers& r,
                        std::uint16_t& result) {
    if (name.size() >= DOS_FILE_NAME_SIZE) return DOS_ERROR_PATH_NOT_FOUND;
    const std::uint16_t ds = hw.data_segment();
    std::array<std::uint8_t, DOS_FILE_NAME_SIZE> bytes{};
    std::copy(name.begin(), name.end(), bytes.begin());
    hw.write_block(linear_of(ds, DOS_FILE_NAME_OFFSET),
                   std::span<const std::uint8_t>(bytes.data(), name.size() + 1));
    r.ds = ds;
    r.dx = DOS_FILE_NAME_OFFSET;
    hw.interrupt(INT_DOS, r);
    if (failed(r)) return r.ax;
    result = r.ax;
    return 0;
}

std::uint16_t create_call(Hardware& hw, std::uint8_t function, const std::string& name,
                          std::uint16_t attributes, std::uint16_t& handle) {
    Registers r;
    r.ax = make_word(function, 0);
    r.cx = attributes;
    return name_call(hw, name, r, handle);
}

// One read or write straight from or into the caller's buffer: DOS's count, or -1.
int buffer_call(Hardware& hw, std::uint8_t function, std::uint16_t handle, FarPointer buffer,
                std::uint16_t count) {
    Registers r;
    r.ax = make_word(function, 0);
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    hw.interrupt(INT_DOS, r);
    if (failed(r)) return -1;
    return r.ax;
}

}  // namespace

bool dos_open(Hardware& hw, const std::string& name, std::uint8_t mode, std::uint16_t& handle) {
    return dos_open_file(hw, name, mode, handle) == 0;
}

std::uint16_t dos_open_file(Hardware& hw, const std::string& name, std::uint8_t mode,
                            std::uint16_t& handle) {
    Registers r;
    r.ax = make_word(DOS_OPEN_FILE, mode);
    return name_call(hw, name, r, handle);
}

std::uint16_t dos_create(Hardware& hw, const std::string& name, std::uint16_t attributes,
                         std::uint16_t& handle) {
    return create_call(hw, DOS_CREATE_FILE, name, attributes, handle);
}

std::uint16_t dos_create_new(Hardware& hw, const std::string& name, std::uint16_t attributes,
                             std::uint16_t& handle) {
    return create_call(hw, DOS_CREATE_NEW_FILE, name, attributes, handle);
}

bool dos_delete(Hardware& hw, const std::string& name) {
    Registers r;
    r.ax = make_word(DOS_DELETE_FILE, 0);
    std::uint16_t unused = 0;
    return name_call(hw, name, r, unused) == 0;
}

int dos_read(Hardware& hw, std::uint16_t handle, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto asked = static_cast<std::uint16_t>(
            std::min<std::size_t>(bytes.size() - done, DOS_TRANSFER_BUFFER_SIZE));
        Registers r;
        r.ax = make_word(DOS_READ_FILE, 0);
        r.bx = handle;
        r.cx = asked;
        r.ds = hw.data_segment();
        r.dx = DOS_TRANSFER_BUFFER_OFFSET;
        hw.interrupt(INT_DOS, r);
        if (failed(r)) return -1;
        const std::uint16_t got = std::min(r.ax, asked);
        hw.read_block(transfer_buffer(hw), bytes.subspan(done, got));
        done += got;
        if (got < asked) break;
    }
    return static_cast<int>(done);
}

int dos_read_into(Hardware& hw, std::uint16_t handle, FarPointer buffer, std::uint16_t count) {
    const int got = buffer_call(hw, DOS_READ_FILE, handle, buffer, count);
    return got < 0 ? got : std::min<int>(got, count);
}

int dos_write(Hardware& hw, std::uint16_t handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto asked = static_cast<std::uint16_t>(
            std::min<std::size_t>(bytes.size() - done, DOS_TRANSFER_BUFFER_SIZE));
        hw.write_block(transfer_buffer(hw), bytes.subspan(done, asked));
        Registers r;
        r.ax = make_word(DOS_WRITE_FILE, 0);
        r.bx = handle;
        r.cx = asked;
        r.ds = hw.data_segment();
        r.dx = DOS_TRANSFER_BUFFER_OFFSET;
        hw.interrupt(INT_DOS, r);
        if (failed(r)) return -1;
        const std::uint16_t put = std::min(r.ax, asked);
        done += put;
        if (put < asked) break;
    }
    return static_cast<int>(done);
}

int dos_write_from(Hardware& hw, std::uint16_t handle, FarPointer buffer, std::uint16_t count) {
    // A write of 0 bytes would cut the file at its position.
    if (count == 0) return 0;
    return buffer_call(hw, DOS_WRITE_FILE, handle, buffer, count);
}

bool dos_close(Hardware& hw, std::uint16_t handle) {
    Registers r;
    r.ax = make_word(DOS_CLOSE_FILE, 0);
    r.bx = handle;
    hw.interrupt(INT_DOS, r);
    return !failed(r);
}

bool dos_seek_end(Hardware& hw, std::uint16_t handle, std::uint32_t& position) {
    Registers r;
    r.ax = make_word(DOS_MOVE_FILE_POINTER, SEEK_FROM_END);
    r.bx = handle;
    hw.interrupt(INT_DOS, r);
    if (failed(r)) return false;
    position = static_cast<std::uint32_t>(r.dx) << 16 | r.ax;
    return true;
}

bool dos_allocate(Hardware& hw, std::uint16_t paragraphs, std::uint16_t& segment) {
    Registers r;
    r.ax = make_word(DOS_ALLOCATE_MEMORY, 0);
    r.bx = paragraphs;
    hw.interrupt(INT_DOS, r);
    if (failed(r)) return false;
    segment = r.ax;
    return true;
}

bool dos_free(Hardware& hw, std::uint16_t segment) {
    Registers r;
    r.ax = make_word(DOS_FREE_MEMORY, 0);
    r.es = segment;
    hw.interrupt(INT_DOS, r);
    return !failed(r);
}

void write_standard_output(Hardware& hw, std::string_view text) {
    std::string cooked;
    cooked.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') cooked.push_back('\r');
        cooked.push_back(c);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cooked.data());
    dos_write(hw, DOS_STANDARD_OUTPUT, std::span(bytes, cooked.size()));
}

bool open_text_file(Hardware& hw, const std::string& name, TextFile& file) {
    file = TextFile{};
    return dos_open(hw, name, DOS_OPEN_READ, file.handle);
}

int read_text_char(Hardware& hw, TextFile& file) {
    const int c = next_raw(hw, file);
    if (c == CTRL_Z) {
        // Nothing after the Ctrl-Z is ever read.
        file.at_end = true;
        file.next = file.filled;
        return TEXT_END_OF_FILE;
    }
    if (c == CARRIAGE_RETURN && peek_raw(hw, file) == LINE_FEED) return next_raw(hw, file);
    return c;
}

bool read_text_line(Hardware& hw, TextFile& file, std::span<char> line) {
    if (line.empty()) return false;
    std::size_t length = 0;
    while (length + 1 < line.size()) {
        const int c = read_text_char(hw, file);
        if (c == TEXT_END_OF_FILE) break;
        line[length++] = static_cast<char>(c);
        if (c == LINE_FEED) break;
    }
    line[length] = '\0';
    return length > 0;
}

void close_text_file(Hardware& hw, TextFile& file) {
    dos_close(hw, file.handle);
}

}  // namespace kerfly
