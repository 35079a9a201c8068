// Keys a simulated person can press, by name ("Enter", "Esc", "Y", "F1", "Space"), and
// the person at the keyboard.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/events.h"

namespace kerfly::sim {

struct KeyStroke {
    std::string name;
    std::uint8_t scan_code = 0;  // set 1 make code
    std::uint8_t character = 0;  // ASCII, 0 for keys without one
};

std::optional<KeyStroke> key_by_name(std::string_view name);
KeyStroke enter_key();

// The person at the keyboard presses a key only when something waits for one: first the
// keys queued from the description and --keys, then whatever the key source gives (an
// interactive terminal), otherwise Enter.
class Typist {
  public:
    // How long the person takes before the key goes down: a program waiting through the
    // BIOS shows a prompt, which is read first; one that polls the keyboard directly is
    // answered by someone already typing.
    static constexpr std::uint64_t PROMPT_REACTION_NS = 1'000'000'000;
    static constexpr std::uint64_t TYPING_REACTION_NS = 50'000'000;

    explicit Typist(MachineEvents& events) : events_(events) {}

    void queue_key(const KeyStroke& key) { queue_.push_back(key); }
    void set_key_source(std::function<std::optional<KeyStroke>()> source) {
        source_ = std::move(source);
    }
    // Presses the next key at virtual time t_ns; the observer hears of it first, while
    // the screen still shows what the person saw.
    KeyStroke press_next_key(std::uint64_t t_ns);
    const std::vector<KeyStroke>& keys_pressed() const { return pressed_; }

  private:
    MachineEvents& events_;
    std::deque<KeyStroke> queue_;
    std::function<std::optional<KeyStroke>()> source_;
    std::vector<KeyStroke> pressed_;
};

}  // namespace kerfly::sim
