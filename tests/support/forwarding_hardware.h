// A Hardware that passes every call to another one unchanged: a test derives from it
// and overrides only what it watches or changes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/hardware.h"

namespace kerfly::testing {

class ForwardingHardware : public Hardware {
  public:
    explicit ForwardingHardware(Hardware& inner) : inner_(inner) {}

    std::uint8_t in8(std::uint16_t port) override { return inner_.in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) override { inner_.out8(port, value); }
    std::uint16_t in16(std::uint16_t port) override { return inner_.in16(port); }
    void out16(std::uint16_t port, std::uint16_t value) override { inner_.out16(port, value); }

    std::uint8_t read8(LinearAddress a) override { return inner_.read8(a); }
    void write8(LinearAddress a, std::uint8_t v) override { inner_.write8(a, v); }
    std::uint16_t read16(LinearAddress a) override { return inner_.read16(a); }
    void write16(LinearAddress a, std::uint16_t v) override { inner_.write16(a, v); }

    void copy(LinearAddress d, LinearAddress s, std::uint32_t n) override { inner_.copy(d, s, n); }
    std::uint32_t compare(LinearAddress a, LinearAddress b, std::uint32_t n) override {
        return inner_.compare(a, b, n);
    }
    std::uint32_t find(LinearAddress a, std::uint32_t n, std::uint8_t v) override {
        return inner_.find(a, n, v);
    }
    void read_block(LinearAddress a, std::span<std::uint8_t> b) override {
        inner_.read_block(a, b);
    }
    void write_block(LinearAddress a, std::span<const std::uint8_t> b) override {
        inner_.write_block(a, b);
    }

    void interrupt(std::uint8_t v, Registers& r) override { inner_.interrupt(v, r); }
    std::uint16_t far_call(std::uint16_t s, std::uint16_t o, std::span<const std::uint16_t> w,
                           std::string_view name, std::uint32_t code_size) override {
        return inner_.far_call(s, o, w, name, code_size);
    }
    void disable_interrupts() override { inner_.disable_interrupts(); }
    void enable_interrupts() override { inner_.enable_interrupts(); }
    void halt() override { inner_.halt(); }
    void load_descriptor_table(LinearAddress b, std::uint16_t l) override {
        inner_.load_descriptor_table(b, l);
    }
    std::uint32_t read_cr0() override { return inner_.read_cr0(); }
    void write_cr0(std::uint32_t v) override { inner_.write_cr0(v); }
    void far_jump(std::uint16_t s) override { inner_.far_jump(s); }
    void load_segment(SegmentRegister r, std::uint16_t v) override { inner_.load_segment(r, v); }
    std::uint16_t segment(SegmentRegister r) override { return inner_.segment(r); }
    std::uint16_t data_segment() override { return inner_.data_segment(); }
    std::vector<std::string> arguments() override { return inner_.arguments(); }

  protected:
    Hardware& inner_;
};

}  // namespace kerfly::testing
