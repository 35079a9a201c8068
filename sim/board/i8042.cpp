#include "sim/board/i8042.h"

#include <algorithm>


namespace kerfly::sim {

namespace {

// Status register (port 0x64).
constexpr std::uint8_t STATUS_OUTPUT_FULL = 0x01;
constexpr std::uint8_t STATUS_INPUT_FULL = 0x02;
constexpr std::uint8_t STATUS_SYSTEM_FLAG = 0x04;
constexpr std::uint8_t STATUS_LAST_WAS_COMMAND = 0x08;
constexpr std::uint8_t STATUS_NOT_INHIBITED = 0x10;

// Command byte (controller RAM byte 0).
constexpr std::uint8_t COMMAND_BYTE_AFTER_POST = 0x45;  // interrupt, system flag, translate
constexpr std::uint8_t COMMAND_BYTE_SYSTEM_FLAG = 0x04;
constexpr std::uint8_t COMMAND_BYTE_DISABLE_KEYBOARD = 0x10;
constexpr std::uint8_t COMMAND_BYTE_TRANSLATE = 0x40;

// Output and input ports.
constexpr std::uint8_t OUTPUT_PORT_RESET = 0x01;  // active low
constexpr std::uint8_t OUTPUT_PORT_A20 = 0x02;
// Input port of an AT: key lock open (bit 7), no manufacturing jumper (bit 5), bit 6 set
// for a monochrome display.
constexpr std::uint8_t INPUT_PORT_COLOUR = 0xA0;
constexpr std::uint8_t INPUT_PORT_MONOCHROME = 0x40;

// Controller commands.
constexpr std::uint8_t CMD_READ_RAM_FIRST = 0x20;
constexpr std::uint8_t CMD_READ_RAM_LAST = 0x3F;
constexpr std::uint8_t CMD_WRITE_RAM_FIRST = 0x60;
constexpr std::uint8_t CMD_WRITE_RAM_LAST = 0x7F;
constexpr std::uint8_t CMD_SELF_TEST = 0xAA;
constexpr std::uint8_t CMD_INTERFACE_TEST = 0xAB;
constexpr std::uint8_t CMD_DISABLE_KEYBOARD = 0xAD;
constexpr std::uint8_t CMD_ENABLE_KEYBOARD = 0xAE;
constexpr std::uint8_t CMD_READ_INPUT_PORT = 0xC0;
constexpr std::uint8_t CMD_READ_OUTPUT_PORT = 0xD0;
constexpr std::uint8_t CMD_WRITE_OUTPUT_PORT = 0xD1;
constexpr std::uint8_t CMD_PULSE_FIRST = 0xF0;
constexpr std::uint8_t SELF_TEST_PASSED = 0x55;
constexpr std::uint8_t INTERFACE_TEST_PASSED = 0x00;

// Keyboard commands and replies.
constexpr std::uint8_t KBD_SET_LEDS = 0xED;
constexpr std::uint8_t KBD_ECHO = 0xEE;
constexpr std::uint8_t KBD_SCAN_SET = 0xF0;
constexpr std::uint8_t KBD_IDENTIFY = 0xF2;
constexpr std::uint8_t KBD_TYPEMATIC = 0xF3;
constexpr std::uint8_t KBD_ENABLE = 0xF4;
constexpr std::uint8_t KBD_DISABLE = 0xF5;
constexpr std::uint8_t KBD_DEFAULTS = 0xF6;
constexpr std::uint8_t KBD_SET3_LAST = 0xFD;
constexpr std::uint8_t KBD_RESEND = 0xFE;
constexpr std::uint8_t KBD_RESET = 0xFF;
constexpr std::uint8_t KBD_ACK = 0xFA;
constexpr std::uint8_t KBD_SELF_TEST_PASSED = 0xAA;
constexpr std::uint8_t KBD_ID_FIRST = 0xAB;
constexpr std::uint8_t KBD_ID_SECOND_TRANSLATED = 0x41;  // MF2 0x83 through translation
constexpr std::uint8_t KBD_ID_SECOND = 0x83;
constexpr std::uint8_t KBD_SET_2_TRANSLATED = 0x41;
constexpr std::uint8_t KBD_SET_2 = 0x02;
constexpr std::uint8_t BREAK_BIT = 0x80;

// Virtual times.
constexpr std::uint64_t INPUT_ACCEPT_NS = 20 * NS_PER_US;
constexpr std::uint64_t KEYBOARD_BYTE_NS = 1 * NS_PER_MS;  // 11 bits at 10-16.7 kHz
constexpr std::uint64_t KEYBOARD_SELF_TEST_NS = 300 * NS_PER_MS;
constexpr std::uint64_t KEY_REACTION_NS = 50 * NS_PER_MS;
constexpr std::uint64_t KEY_HELD_NS = 100 * NS_PER_MS;

}  // namespace

KeyboardController::KeyboardController(const VirtualClock& clock, Typist& typist, Lines lines)
    : clock_(clock), typist_(typist), lines_(std::move(lines)) {
    ram_[0] = COMMAND_BYTE_AFTER_POST;
}

bool KeyboardController::a20() const {
    return (output_port_ & OUTPUT_PORT_A20) != 0;
}
std::uint8_t KeyboardController::output_port() const {
    return output_port_;
}
std::uint8_t KeyboardController::command_byte() const {
    return ram_[0];
}

bool KeyboardController::keyboard_enabled() const {
    return (ram_[0] & COMMAND_BYTE_DISABLE_KEYBOARD) == 0;
}

// --- ports ---

std::uint8_t KeyboardController::read_data() {
    deliver();
    const std::uint64_t now = clock_.now();
    if (!output_full_ && keyboard_bytes_.empty() && !controller_reply_ && keyboard_enabled() &&
        scanning_) {
        const KeyStroke key = typist_.press_next_key(now);
        const std::uint64_t make_ns = now + KEY_REACTION_NS;
        keyboard_bytes_.push_back({key.scan_code, make_ns});
        keyboard_bytes_.push_back(
            {static_cast<std::uint8_t>(key.scan_code | BREAK_BIT), make_ns + KEY_HELD_NS});
    }
    if (output_full_) {
        output_full_ = false;
        output_freed_ns_ = now;
    }
    return output_buffer_;
}

std::uint8_t KeyboardController::read_status() {
    deliver();
    std::uint8_t status = STATUS_NOT_INHIBITED;
    if (output_full_) status |= STATUS_OUTPUT_FULL;
    if (clock_.now() < input_busy_until_ns_) status |= STATUS_INPUT_FULL;
    if (ram_[0] & COMMAND_BYTE_SYSTEM_FLAG) status |= STATUS_SYSTEM_FLAG;
    if (last_write_command_) status |= STATUS_LAST_WAS_COMMAND;
    return status;
}

void KeyboardController::write_data(std::uint8_t value) {
    deliver();
    input_busy_until_ns_ = clock_.now() + INPUT_ACCEPT_NS;
    last_write_command_ = false;
    const Expect expect = expect_;
    expect_ = Expect::keyboard;
    switch (expect) {
        case Expect::ram_byte:
            ram_[ram_index_] = value;
            break;
        case Expect::output_port:
            write_output_port(value);
            break;
        case Expect::keyboard:
            keyboard_receive(value);
            break;
    }
}

void KeyboardController::write_command(std::uint8_t value) {
    deliver();
    input_busy_until_ns_ = clock_.now() + INPUT_ACCEPT_NS;
    last_write_command_ = true;
    expect_ = Expect::keyboard;
    controller_command(value);
}

// --- controller ---

void KeyboardController::controller_command(std::uint8_t command) {
    if (command >= CMD_READ_RAM_FIRST && command <= CMD_READ_RAM_LAST) {
        reply(ram_[command - CMD_READ_RAM_FIRST]);
        return;
    }
    if (command >= CMD_WRITE_RAM_FIRST && command <= CMD_WRITE_RAM_LAST) {
        ram_index_ = command - CMD_WRITE_RAM_FIRST;
        expect_ = Expect::ram_byte;
        return;
    }
    if (command >= CMD_PULSE_FIRST) {
        // Bits 0-3 clear in the command pulse those output-port lines for ~6 us; only
        // a pulse on the reset line leaves a trace.
        if (!(command & OUTPUT_PORT_RESET)) lines_.reset();
        return;
    }
    switch (command) {
        case CMD_SELF_TEST:
            reply(SELF_TEST_PASSED);
            break;
        case CMD_INTERFACE_TEST:
            reply(INTERFACE_TEST_PASSED);
            break;
        case CMD_DISABLE_KEYBOARD:
            ram_[0] |= COMMAND_BYTE_DISABLE_KEYBOARD;
            break;
        case CMD_ENABLE_KEYBOARD:
            ram_[0] &= ~COMMAND_BYTE_DISABLE_KEYBOARD;
            break;
        case CMD_READ_INPUT_PORT:
            reply(lines_.monochrome_strap
                      ? INPUT_PORT_COLOUR | INPUT_PORT_MONOCHROME
                      : INPUT_PORT_COLOUR);
            break;
        case CMD_READ_OUTPUT_PORT:
            reply(output_port_);
            break;
        case CMD_WRITE_OUTPUT_PORT:
            expect_ = Expect::output_port;
            break;
        default:
            break;
    }
}

void KeyboardController::reply(std::uint8_t value) {
    controller_reply_ = Pending{value, input_busy_until_ns_};
}

void KeyboardController::write_output_port(std::uint8_t value) {
    output_port_ = value;
    lines_.a20_changed();
    if (!(value & OUTPUT_PORT_RESET)) lines_.reset();
}

void KeyboardController::put_output(std::uint8_t value) {
    output_buffer_ = value;
    output_full_ = true;
}

// Moves what has arrived by now into the output buffer: a controller reply first (it
// overwrites), then the keyboard's next byte once the buffer is free and the keyboard
// interface is enabled.
void KeyboardController::deliver() {
    const std::uint64_t now = clock_.now();
    if (controller_reply_) {
        if (now < controller_reply_->due_ns) return;
        put_output(controller_reply_->byte);
        controller_reply_.reset();
    }
    if (output_full_ || !keyboard_enabled() || keyboard_bytes_.empty()) return;
    const Pending& next = keyboard_bytes_.front();
    if (now >= std::max(next.due_ns, output_freed_ns_ + KEYBOARD_BYTE_NS)) {
        put_output(next.byte);
        keyboard_last_sent_ = next.byte;
        keyboard_bytes_.pop_front();
    }
}

// --- keyboard ---

void KeyboardController::keyboard_reply(std::initializer_list<std::uint8_t> bytes,
                                        std::uint64_t delay_ns) {
    for (std::uint8_t b : bytes) keyboard_bytes_.push_back({b, clock_.now() + delay_ns});
}

void KeyboardController::keyboard_receive(std::uint8_t value) {
    // The keyboard drops whatever it had not sent yet when a byte arrives.
    keyboard_bytes_.clear();
    const KeyboardExpect expect = keyboard_expect_;
    keyboard_expect_ = KeyboardExpect::command;
    const bool translate = (ram_[0] & COMMAND_BYTE_TRANSLATE) != 0;
    if (expect == KeyboardExpect::scan_set && value == 0) {
        keyboard_reply({KBD_ACK, translate ? KBD_SET_2_TRANSLATED : KBD_SET_2}, KEYBOARD_BYTE_NS);
        return;
    }
    if (expect != KeyboardExpect::command && value < KBD_SET_LEDS) {
        keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
        return;
    }
    switch (value) {
        case KBD_SET_LEDS:
            keyboard_expect_ = KeyboardExpect::leds;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            break;
        case KBD_TYPEMATIC:
            keyboard_expect_ = KeyboardExpect::typematic;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            break;
        case KBD_SCAN_SET:
            keyboard_expect_ = KeyboardExpect::scan_set;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            break;
        case KBD_ECHO:
            keyboard_reply({KBD_ECHO}, KEYBOARD_BYTE_NS);
            break;
        case KBD_IDENTIFY:
            keyboard_reply(
                {KBD_ACK, KBD_ID_FIRST, translate ? KBD_ID_SECOND_TRANSLATED : KBD_ID_SECOND},
                KEYBOARD_BYTE_NS);
            break;
        case KBD_ENABLE:
            scanning_ = true;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            break;
        case KBD_DISABLE:
            scanning_ = false;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            break;
        case KBD_RESEND:
            keyboard_reply({keyboard_last_sent_}, KEYBOARD_BYTE_NS);
            break;
        case KBD_RESET:
            scanning_ = true;
            keyboard_reply({KBD_ACK}, KEYBOARD_BYTE_NS);
            keyboard_reply({KBD_SELF_TEST_PASSED}, KEYBOARD_SELF_TEST_NS);
            break;
        default:
            // 0xF6 and the scan-set-3 key type commands are acknowledged; other bytes
            // are not commands and are asked for again.
            keyboard_reply({value >= KBD_DEFAULTS && value <= KBD_SET3_LAST ? KBD_ACK : KBD_RESEND},
                           KEYBOARD_BYTE_NS);
            break;
    }
}

void KeyboardController::install_ports(IoPorts& ports) {
    ports.install(
        DATA_PORT, DATA_PORT, "keyboard controller", [this](std::uint16_t) { return read_data(); },
        [this](std::uint16_t, std::uint8_t value) { write_data(value); });
    ports.install(
        STATUS_PORT, STATUS_PORT, "keyboard controller",
        [this](std::uint16_t) { return read_status(); },
        [this](std::uint16_t, std::uint8_t value) { write_command(value); });
}

}  // namespace kerfly::sim
