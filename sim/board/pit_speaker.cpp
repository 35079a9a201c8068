#include "sim/board/pit_speaker.h"

namespace kerfly::sim {

namespace {

constexpr std::uint64_t PIT_CLOCK_HZ = 1'193'182;  // 14.31818 MHz / 12
// The refresh request comes from the chipset every 18 timer clocks (15.085 us).
constexpr std::uint64_t REFRESH_CLOCKS = 18;

constexpr std::uint16_t PORT_COUNTER_0 = 0x40;
constexpr std::uint16_t PORT_COUNTER_2 = 0x42;
constexpr std::uint16_t PORT_CONTROL = 0x43;
constexpr std::uint16_t PORT_SYSTEM_B = 0x61;

// Control word (8254 data sheet).
constexpr std::uint8_t CONTROL_READ_BACK = 3;  // SC1-0 = 11
constexpr std::uint8_t READ_BACK_NO_COUNT = 0x20;
constexpr std::uint8_t READ_BACK_NO_STATUS = 0x10;
constexpr std::uint8_t CONTROL_BCD = 0x01;
constexpr std::uint8_t STATUS_OUT = 0x80;
constexpr std::uint8_t STATUS_NULL_COUNT = 0x40;

constexpr std::uint8_t PORT_B_GATE_2 = 0x01;
constexpr std::uint8_t PORT_B_SPEAKER_DATA = 0x02;
constexpr std::uint8_t PORT_B_WRITABLE_READBACK = 0x0F;
constexpr std::uint8_t PORT_B_REFRESH_TOGGLE = 0x10;
constexpr std::uint8_t PORT_B_OUT_2 = 0x20;

constexpr std::uint16_t BIOS_BEEP_COUNT = 0x0533;
constexpr std::uint16_t REFRESH_COUNT = 18;

std::uint64_t clocks_in(std::uint64_t ns) {
    return ns / NS_PER_S * PIT_CLOCK_HZ + ns % NS_PER_S * PIT_CLOCK_HZ / NS_PER_S;
}

// Time from a counter's start to its clock edge k.
std::uint64_t ns_to_clock(std::uint64_t k) {
    return k / PIT_CLOCK_HZ * NS_PER_S +
           (k % PIT_CLOCK_HZ * NS_PER_S + PIT_CLOCK_HZ - 1) / PIT_CLOCK_HZ;
}

std::uint16_t to_bcd(std::uint32_t value) {
    return static_cast<std::uint16_t>(value / 1000 % 10 << 12 | value / 100 % 10 << 8 |
                                      value / 10 % 10 << 4 | value % 10);
}

std::uint32_t from_bcd(std::uint16_t raw) {
    return (raw >> 12 & 0xF) * 1000u + (raw >> 8 & 0xF) * 100u + (raw >> 4 & 0xF) * 10u +
           (raw & 0xF);
}

}  // namespace

PitSpeaker::PitSpeaker(const VirtualClock& clock, MachineEvents& events)
    : clock_(clock), events_(events) {
    Counter& tick = counters_[0];
    tick.loaded = true;
    Counter& refresh = counters_[1];
    refresh.mode = 2;
    refresh.access = Access::low;
    refresh.written = REFRESH_COUNT;
    refresh.reload = REFRESH_COUNT;
    refresh.loaded = true;
    Counter& speaker = counters_[2];
    speaker.written = BIOS_BEEP_COUNT;
    speaker.reload = BIOS_BEEP_COUNT;
    speaker.loaded = true;
    speaker.gate = false;
}

const std::vector<Tone>& PitSpeaker::tones() const {
    return tones_;
}

// --- ports ---

std::uint8_t PitSpeaker::read(std::uint16_t port) {
    const std::uint64_t now = clock_.now();
    if (port >= PORT_COUNTER_0 && port <= PORT_COUNTER_2) {
        Counter& c = counters_[port - PORT_COUNTER_0];
        catch_up(c, now);
        return read_counter(c);
    }
    if (port == PORT_SYSTEM_B) {
        Counter& c = counters_[2];
        catch_up(c, now);
        std::uint8_t value = port_b_ & PORT_B_WRITABLE_READBACK;
        if ((clocks_in(now) / REFRESH_CLOCKS) & 1) value |= PORT_B_REFRESH_TOGGLE;
        if (view(c, now).out) value |= PORT_B_OUT_2;
        return value;
    }
    return 0xFF;  // the control register cannot be read
}

void PitSpeaker::write(std::uint16_t port, std::uint8_t value) {
    const std::uint64_t now = clock_.now();
    if (port >= PORT_COUNTER_0 && port <= PORT_COUNTER_2) {
        write_counter(counters_[port - PORT_COUNTER_0], value);
    } else if (port == PORT_CONTROL) {
        write_control(value);
    } else if (port == PORT_SYSTEM_B) {
        port_b_ = value;
        set_gate(counters_[2], (value & PORT_B_GATE_2) != 0, now);
        update_sound(now);
    }
}

void PitSpeaker::finish() {
    const std::uint64_t now = clock_.now();
    catch_up(counters_[2], now);
    if (sounding_) end_tone(now);
}

// --- counters ---

std::uint32_t PitSpeaker::count_value(const Counter& c, std::uint16_t raw) const {
    if (c.bcd) return raw == 0 ? 10000 : from_bcd(raw);
    return raw == 0 ? 65536 : raw;
}

void PitSpeaker::restart(Counter& c, std::uint64_t at_ns) {
    c.counted_before = 0;
    c.run_start_ns = at_ns;
}

// Applies a count change that fell due since the last look.
void PitSpeaker::catch_up(Counter& c, std::uint64_t now) {
    if (!c.switch_pending || now < c.switch_at_ns) return;
    c.switch_pending = false;
    c.reload = count_value(c, c.written);
    restart(c, c.switch_at_ns);
    if (&c == &counters_[2]) update_sound(c.switch_at_ns);
}

// Clocks since the count was loaded or triggered; clock 0 loads the count.
std::uint64_t PitSpeaker::elapsed_clocks(const Counter& c, std::uint64_t now) const {
    switch (c.mode) {
        case 1:
        case 5:
            return c.triggered ? clocks_in(now - c.run_start_ns) : 0;
        case 2:
        case 3:
            if (!c.loaded) return 0;
            return c.gate ? clocks_in(now - c.run_start_ns) : c.counted_before;
        default:
            if (!c.loaded) return 0;
            return c.counted_before + (c.gate ? clocks_in(now - c.run_start_ns) : 0);
    }
}

PitSpeaker::CounterView PitSpeaker::view(const Counter& c, std::uint64_t now) const {
    const std::uint32_t modulus = c.bcd ? 10000 : 65536;
    const std::uint32_t n = c.reload;
    const std::uint64_t e = elapsed_clocks(c, now);
    const auto counted_down = [&](std::uint64_t k) {
        return static_cast<std::uint16_t>((n % modulus + modulus - k % modulus) % modulus);
    };
    CounterView v;
    v.count = static_cast<std::uint16_t>(n % modulus);
    switch (c.mode) {
        case 0:
            // OUT low from the control word until the count reaches 0.
            v.out = false;
            if (c.loaded && e > 0) {
                v.count = counted_down(e - 1);
                v.out = e - 1 >= n;
            }
            break;
        case 1:
            if (c.triggered && e > 0) {
                v.count = counted_down(e - 1);
                v.out = e - 1 >= n;
            }
            break;
        case 4:
        case 5: {
            const bool running = c.mode == 4 ? c.loaded : c.triggered;
            if (running && e > 0) {
                v.count = counted_down(e - 1);
                v.out = e - 1 != n;  // one clock low as the count expires
            }
            break;
        }
        case 2:
            if (c.loaded && e > 0) {
                const std::uint32_t left = n - static_cast<std::uint32_t>((e - 1) % n);
                v.count = static_cast<std::uint16_t>(left % modulus);
                v.out = !c.gate || left != 1;
            }
            break;
        case 3:
            if (c.loaded && e > 0) {
                // High for the first (n + 1) / 2 clocks, low for the rest; the element
                // counts down by two in each half.
                const auto phase = static_cast<std::uint32_t>((e - 1) % n);
                const std::uint32_t high_clocks = (n + 1) / 2;
                const bool high = phase < high_clocks;
                const std::uint32_t in_half = high ? phase : phase - high_clocks;
                v.count = static_cast<std::uint16_t>(((n & ~1u) + modulus - 2 * in_half) % modulus);
                v.out = !c.gate || high;
            }
            break;
        default:
            break;
    }
    return v;
}

void PitSpeaker::write_control(std::uint8_t value) {
    const std::uint64_t now = clock_.now();
    const std::uint8_t select = value >> 6;
    if (select == CONTROL_READ_BACK) {
        for (std::size_t i = 0; i < counters_.size(); ++i) {
            if (!(value & (2u << i))) continue;
            Counter& c = counters_[i];
            catch_up(c, now);
            if (!(value & READ_BACK_NO_STATUS) && !c.latched_status) {
                c.latched_status = status_byte(c, now);
            }
            if (!(value & READ_BACK_NO_COUNT) && !c.latched_count) {
                const std::uint16_t count = view(c, now).count;
                c.latched_count = c.bcd ? to_bcd(count) : count;
                c.latched_high_next = false;
            }
        }
        return;
    }
    Counter& c = counters_[select];
    catch_up(c, now);
    const auto access = static_cast<Access>(value >> 4 & 3);
    if (access == Access::latch) {
        if (!c.latched_count) {
            const std::uint16_t count = view(c, now).count;
            c.latched_count = c.bcd ? to_bcd(count) : count;
            c.latched_high_next = false;
        }
        return;
    }
    // A control word stops the counter until a new count is written.
    std::uint8_t mode = value >> 1 & 7;
    if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
    c.access = access;
    c.mode = mode;
    c.bcd = (value & CONTROL_BCD) != 0;
    c.loaded = false;
    c.triggered = false;
    c.switch_pending = false;
    c.write_high_next = false;
    c.read_high_next = false;
    c.latched_count.reset();
    c.latched_status.reset();
    if (&c == &counters_[2]) update_sound(now);
}

void PitSpeaker::write_counter(Counter& c, std::uint8_t value) {
    catch_up(c, clock_.now());
    switch (c.access) {
        case Access::low:
            c.written = value;
            count_written(c);
            break;
        case Access::high:
            c.written = static_cast<std::uint16_t>(value << 8);
            count_written(c);
            break;
        case Access::low_high:
            if (!c.write_high_next) {
                c.written = static_cast<std::uint16_t>((c.written & 0xFF00) | value);
                c.write_high_next = true;
                // Mode 0: the first byte stops the count and drives OUT low.
                if (c.mode == 0) c.loaded = false;
            } else {
                c.written = static_cast<std::uint16_t>((c.written & 0x00FF) | value << 8);
                c.write_high_next = false;
                count_written(c);
            }
            break;
        case Access::latch:
            break;
    }
}

void PitSpeaker::count_written(Counter& c) {
    const std::uint64_t now = clock_.now();
    const std::uint32_t n = count_value(c, c.written);
    switch (c.mode) {
        case 1:
        case 5:
            // Loaded into the counting element by the next gate trigger.
            if (!c.triggered) c.reload = n;
            c.loaded = true;
            break;
        case 2:
        case 3: {
            const std::uint64_t e = elapsed_clocks(c, now);
            if (!c.loaded || !c.gate || e == 0) {
                c.reload = n;
                c.loaded = true;
                restart(c, now);
                break;
            }
            const std::uint64_t periods = (e - 1) / c.reload + 1;
            c.switch_at_ns = c.run_start_ns + ns_to_clock(1 + periods * c.reload);
            c.switch_pending = true;
            break;
        }
        default:
            c.reload = n;
            c.loaded = true;
            restart(c, now);
            break;
    }
    if (&c == &counters_[2]) update_sound(now);
}

std::uint8_t PitSpeaker::read_counter(Counter& c) {
    if (c.latched_status) {
        const std::uint8_t status = *c.latched_status;
        c.latched_status.reset();
        return status;
    }
    std::uint16_t value = 0;
    bool high = false;
    if (c.latched_count) {
        value = *c.latched_count;
        high = c.access == Access::high || (c.access == Access::low_high && c.latched_high_next);
        if (c.access == Access::low_high && !c.latched_high_next) {
            c.latched_high_next = true;
        } else {
            c.latched_count.reset();
        }
    } else {
        const std::uint16_t count = view(c, clock_.now()).count;
        value = c.bcd ? to_bcd(count) : count;
        high = c.access == Access::high || (c.access == Access::low_high && c.read_high_next);
        if (c.access == Access::low_high) c.read_high_next = !c.read_high_next;
    }
    return static_cast<std::uint8_t>(high ? value >> 8 : value);
}

std::uint8_t PitSpeaker::status_byte(const Counter& c, std::uint64_t now) const {
    const bool waiting_trigger = (c.mode == 1 || c.mode == 5) && !c.triggered;
    const bool null_count = !c.loaded || waiting_trigger || c.switch_pending;
    return static_cast<std::uint8_t>(
        (view(c, now).out ? STATUS_OUT : 0) | (null_count ? STATUS_NULL_COUNT : 0) |
        static_cast<std::uint8_t>(c.access) << 4 | c.mode << 1 | (c.bcd ? CONTROL_BCD : 0));
}

void PitSpeaker::set_gate(Counter& c, bool gate, std::uint64_t now) {
    catch_up(c, now);
    if (gate == c.gate) return;
    if (gate) {
        switch (c.mode) {
            case 1:
            case 5:
                // A rising edge (re)triggers the one-shot with the count register.
                if (c.loaded) {
                    c.triggered = true;
                    c.reload = count_value(c, c.written);
                    restart(c, now);
                }
                break;
            case 2:
            case 3:
                // A rising edge reloads the count and starts a new period.
                if (c.loaded) {
                    c.reload = count_value(c, c.written);
                    restart(c, now);
                }
                break;
            default:
                c.run_start_ns = now;
                break;  // counting resumes
        }
    } else {
        switch (c.mode) {
            case 0:
            case 4:
                c.counted_before += clocks_in(now - c.run_start_ns);
                break;
            case 2:
            case 3:
                // Counting stops and OUT goes high; a count written meanwhile waits for
                // the next rising edge, which reloads anyway.
                c.counted_before = elapsed_clocks(c, now);
                c.switch_pending = false;
                break;
            default:
                break;
        }
    }
    c.gate = gate;
}

// --- speaker ---

void PitSpeaker::update_sound(std::uint64_t t_ns) {
    const Counter& c = counters_[2];
    const bool on = (port_b_ & (PORT_B_GATE_2 | PORT_B_SPEAKER_DATA)) ==
                        (PORT_B_GATE_2 | PORT_B_SPEAKER_DATA) &&
                    c.loaded && c.mode == 3;
    const std::uint32_t hz =
        on ? static_cast<std::uint32_t>((PIT_CLOCK_HZ + c.reload / 2) / c.reload) : 0;
    if (sounding_ && (!on || hz != sounding_hz_)) end_tone(t_ns);
    if (on && !sounding_) {
        sounding_ = true;
        sounding_hz_ = hz;
        tone_start_ns_ = t_ns;
    }
}

void PitSpeaker::end_tone(std::uint64_t t_ns) {
    const Tone tone{sounding_hz_, tone_start_ns_, t_ns - tone_start_ns_};
    sounding_ = false;
    tones_.push_back(tone);
    events_.tone(tone);
}

void PitSpeaker::install_ports(IoPorts& ports) {
    const auto in = [this](std::uint16_t port) { return read(port); };
    const auto out = [this](std::uint16_t port, std::uint8_t value) { write(port, value); };
    ports.install(0x40, 0x43, "interval timer", in, out);
    ports.install(0x61, 0x61, "system control port B", in, out);
}

}  // namespace kerfly::sim
