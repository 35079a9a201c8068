// A physical window of the host mapped into this process: the real flash part behind a
// pass-through socket, through /dev/mem or a file standing in for it. Every access is
// one volatile load or store of its own width, made when asked: nothing is cached,
// merged or reordered on the way.
#pragma once

#include <cstdint>

#include "sim/config/machine_config.h"

namespace kerfly::sim::flash {

class HostWindow {
  public:
    // Throws ConfigError when the device cannot be opened or mapped, or a plain file is
    // too short to hold the window.
    explicit HostWindow(const PassthroughWindow& window);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    std::uint32_t size() const { return size_; }

    std::uint8_t read8(std::uint32_t offset) const { return *byte(offset); }
    void write8(std::uint32_t offset, std::uint8_t value) const { *byte(offset) = value; }
    // offset even: the mapping starts on a page, so the word is aligned.
    std::uint16_t read16(std::uint32_t offset) const { return *word(offset); }
    void write16(std::uint32_t offset, std::uint16_t value) const { *word(offset) = value; }

  private:
    volatile std::uint8_t* byte(std::uint32_t offset) const { return base_ + offset; }
    volatile std::uint16_t* word(std::uint32_t offset) const {
        return reinterpret_cast<volatile std::uint16_t*>(base_ + offset);
    }

    int fd_ = -1;
    volatile std::uint8_t* base_ = nullptr;
    std::uint32_t size_ = 0;
};

}  // namespace kerfly::sim::flash
