#include "sim/board/pic.h"

namespace kerfly::sim {

namespace {

// 8259A data sheet: command word layouts.
constexpr std::uint8_t ICW1_FLAG = 0x10;
constexpr std::uint8_t ICW1_NEEDS_ICW4 = 0x01;
constexpr std::uint8_t ICW1_SINGLE = 0x02;
constexpr std::uint8_t OCW3_FLAG = 0x08;
constexpr std::uint8_t OCW3_POLL = 0x04;
constexpr std::uint8_t OCW3_READ_REGISTER = 0x02;
constexpr std::uint8_t OCW3_READ_ISR = 0x01;
constexpr std::uint8_t OCW3_SET_SPECIAL_MASK_ACTION = 0x40;
constexpr std::uint8_t OCW3_SPECIAL_MASK = 0x20;
constexpr std::uint8_t ICW2_VECTOR_MASK = 0xF8;  // 8086 mode: T7-T3
constexpr std::uint8_t POLL_REQUEST = 0x80;

// OCW2 R, SL, EOI bits.
enum class Ocw2 : std::uint8_t {
    clear_rotate_auto_eoi = 0,
    nonspecific_eoi = 1,
    no_operation = 2,
    specific_eoi = 3,
    set_rotate_auto_eoi = 4,
    rotate_nonspecific_eoi = 5,
    set_priority = 6,
    rotate_specific_eoi = 7,
};

// Level with the highest priority among bits, or -1; priority runs from the level
// after lowest_priority round to lowest_priority.
int highest(std::uint8_t bits, std::uint8_t lowest_priority) {
    for (int i = 1; i <= 8; ++i) {
        const int level = (lowest_priority + i) & 7;
        if (bits & (1u << level)) return level;
    }
    return -1;
}

std::size_t controller_index(std::uint16_t port) {
    return (port & 0x80) ? 1 : 0;
}

}  // namespace

std::uint8_t Pic::read(std::uint16_t port) {
    Controller& c = controllers_[controller_index(port)];
    if (port & 1) return c.mask;
    return read_command(c);
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
    Controller& c = controllers_[controller_index(port)];
    if (port & 1) {
        write_data(c, value);
    } else {
        write_command(c, value);
    }
}

std::uint8_t Pic::master_mask() const {
    return controllers_[0].mask;
}
std::uint8_t Pic::slave_mask() const {
    return controllers_[1].mask;
}
std::uint8_t Pic::vector_base(bool slave) const {
    return controllers_[slave ? 1 : 0].vector_base;
}

std::uint8_t Pic::read_command(Controller& c) {
    if (c.poll) {
        // A poll read acknowledges the request it reports, like an INTA cycle.
        c.poll = false;
        const int level = highest(c.irr & ~c.mask, c.lowest_priority);
        if (level < 0) return 0;
        c.irr &= static_cast<std::uint8_t>(~(1u << level));
        c.isr |= static_cast<std::uint8_t>(1u << level);
        return static_cast<std::uint8_t>(POLL_REQUEST | level);
    }
    return c.read_isr ? c.isr : c.irr;
}

void Pic::write_command(Controller& c, std::uint8_t value) {
    if (value & ICW1_FLAG) {
        c.icw1 = value;
        c.mask = 0;
        c.lowest_priority = 7;
        c.special_mask = false;
        c.read_isr = false;
        c.poll = false;
        if (!(value & ICW1_NEEDS_ICW4)) c.icw4 = 0;
        c.expect = Expect::icw2;
        return;
    }
    if (value & OCW3_FLAG) {
        if (value & OCW3_POLL) c.poll = true;
        if (value & OCW3_READ_REGISTER) c.read_isr = (value & OCW3_READ_ISR) != 0;
        if (value & OCW3_SET_SPECIAL_MASK_ACTION) c.special_mask = (value & OCW3_SPECIAL_MASK) != 0;
        return;
    }
    const std::uint8_t level = value & 7;
    const auto clear_isr = [&c](int bit) {
        if (bit >= 0) c.isr &= static_cast<std::uint8_t>(~(1u << bit));
    };
    switch (static_cast<Ocw2>(value >> 5)) {
        case Ocw2::nonspecific_eoi:
            clear_isr(highest(c.isr, c.lowest_priority));
            break;
        case Ocw2::specific_eoi:
            clear_isr(level);
            break;
        case Ocw2::rotate_nonspecific_eoi: {
            const int served = highest(c.isr, c.lowest_priority);
            clear_isr(served);
            if (served >= 0) c.lowest_priority = static_cast<std::uint8_t>(served);
            break;
        }
        case Ocw2::rotate_specific_eoi:
            clear_isr(level);
            c.lowest_priority = level;
            break;
        case Ocw2::set_priority:
            c.lowest_priority = level;
            break;
        case Ocw2::set_rotate_auto_eoi:
            c.rotate_on_auto_eoi = true;
            break;
        case Ocw2::clear_rotate_auto_eoi:
            c.rotate_on_auto_eoi = false;
            break;
        case Ocw2::no_operation:
            break;
    }
}

void Pic::write_data(Controller& c, std::uint8_t value) {
    const Expect after_icw3 = (c.icw1 & ICW1_NEEDS_ICW4) ? Expect::icw4 : Expect::ocw;
    switch (c.expect) {
        case Expect::icw2:
            c.vector_base = value & ICW2_VECTOR_MASK;
            c.expect = (c.icw1 & ICW1_SINGLE) ? after_icw3 : Expect::icw3;
            break;
        case Expect::icw3:
            c.icw3 = value;
            c.expect = after_icw3;
            break;
        case Expect::icw4:
            c.icw4 = value;
            c.expect = Expect::ocw;
            break;
        case Expect::ocw:
            c.mask = value;
            break;
    }
}

void Pic::install_ports(IoPorts& ports) {
    for (const std::uint16_t base : {0x20, 0xA0}) {
        ports.install(
            base, base + 1, "interrupt controller",
            [this](std::uint16_t port) { return read(port); },
            [this](std::uint16_t port, std::uint8_t value) { write(port, value); });
    }
}

}  // namespace kerfly::sim
