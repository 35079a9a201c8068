// The machine's one observer as its devices see it: a stable sink that passes every
// event on to whoever observes the machine now (nobody, a trace, a test).
#pragma once

#include "sim/machine/events.h"

namespace kerfly::sim {

class EventRelay final : public MachineEvents {
  public:
    void set_target(MachineEvents* target) { target_ = target ? target : &nobody_; }
    MachineEvents* target() const { return target_ == &nobody_ ? nullptr : target_; }

    void port80(std::uint64_t t, std::uint8_t code) override { target_->port80(t, code); }
    void tone(const Tone& tone) override { target_->tone(tone); }
    void cmos_write(std::uint64_t t, std::uint8_t index, std::uint8_t value) override {
        target_->cmos_write(t, index, value);
    }
    void key(std::uint64_t t, const KeyStroke& key) override { target_->key(t, key); }
    void dos_call(std::uint64_t t, const std::string& what) override { target_->dos_call(t, what); }
    void heartbeat(std::uint64_t t) override { target_->heartbeat(t); }
    void flash_command(std::uint64_t t, const FlashCommand& command) override {
        target_->flash_command(t, command);
    }
    void board_call(std::uint64_t t, const BoardCall& call) override {
        target_->board_call(t, call);
    }

  private:
    MachineEvents nobody_;
    MachineEvents* target_ = &nobody_;
};

}  // namespace kerfly::sim
