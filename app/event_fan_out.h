// A machine has one observer; this passes every event on to several (the trace
// writer and the live display), in the order they were added.
#pragma once

#include <vector>

#include "sim/machine/events.h"

namespace kerfly::app {

class EventFanOut final : public sim::MachineEvents {
  public:
    void add(sim::MachineEvents* observer) {
        if (observer) observers_.push_back(observer);
    }

    void port80(std::uint64_t t, std::uint8_t code) override {
        for (auto* o : observers_) o->port80(t, code);
    }
    void tone(const sim::Tone& tone) override {
        for (auto* o : observers_) o->tone(tone);
    }
    void cmos_write(std::uint64_t t, std::uint8_t index, std::uint8_t value) override {
        for (auto* o : observers_) o->cmos_write(t, index, value);
    }
    void key(std::uint64_t t, const sim::KeyStroke& key) override {
        for (auto* o : observers_) o->key(t, key);
    }
    void dos_call(std::uint64_t t, const std::string& what) override {
        for (auto* o : observers_) o->dos_call(t, what);
    }
    void heartbeat(std::uint64_t t) override {
        for (auto* o : observers_) o->heartbeat(t);
    }
    void flash_command(std::uint64_t t, const sim::FlashCommand& command) override {
        for (auto* o : observers_) o->flash_command(t, command);
    }
    void board_call(std::uint64_t t, const sim::BoardCall& call) override {
        for (auto* o : observers_) o->board_call(t, call);
    }

  private:
    std::vector<sim::MachineEvents*> observers_;
};

}  // namespace kerfly::app
