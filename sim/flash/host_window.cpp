#include "sim/flash/host_window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/machine/hex.h"

namespace kerfly::sim::flash {

namespace {

std::string window_name(const PassthroughWindow& w) {
    const auto high = static_cast<std::uint32_t>(w.address >> 32);
    return w.device.string() + " at 0x" + (high != 0 ? hex(high, 0) : "") +
           hex(static_cast<std::uint32_t>(w.address), 8);
}

}  // namespace

HostWindow::HostWindow(const PassthroughWindow& window) : size_(window.size) {
    const std::string name = window_name(window);
    // O_SYNC: /dev/mem then maps the window uncached, so each access reaches the part.
    fd_ = ::open(window.device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd_ < 0) throw ConfigError{window.device.string() + ": " + std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <
                                                              window.address + window.size)) {
        ::close(fd_);
        throw ConfigError{name + ": the file ends before the window's " +
                          std::to_string(window.size) + " bytes"};
    }
    void* mapped = ::mmap(nullptr, window.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                          static_cast<off_t>(window.address));
    if (mapped == MAP_FAILED) {
        const int error = errno;
        ::close(fd_);
        throw ConfigError{name + ": cannot map " + std::to_string(window.size) +
                          " bytes: " + std::strerror(error)};
    }
    base_ = static_cast<volatile std::uint8_t*>(mapped);
}

HostWindow::~HostWindow() {
    ::munmap(const_cast<std::uint8_t*>(base_), size_);
    ::close(fd_);
}

}  // namespace kerfly::sim::flash
