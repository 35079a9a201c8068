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

// Virtual times.
constexpr std::uint64_t INPUT_ACCEPT_NS = 20 * NS_PER_US;

}  // namespace

KeyboardController::KeyboardController(const VirtualClock& clock, Keyboard& keyboard, Lines lines)
    : clock_(clock), keyboard_(keyboard), lines_(std::move(lines)) {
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
    catch_up();
    const std::uint64_t now = clock_.now();
    if (!output_full_ && !controller_reply_ && keyboard_enabled()) keyboard_.ask_for_key();
    if (output_full_) {
        output_full_ = false;
        output_freed_ns_ = now;
    }
    return output_buffer_;
}

std::uint8_t KeyboardController::read_status() {
    catch_up();
    std::uint8_t status = STATUS_NOT_INHIBITED;
    if (output_full_) status |= STATUS_OUTPUT_FULL;
    if (clock_.now() < input_busy_until_ns_) status |= STATUS_INPUT_FULL;
    if (ram_[0] & COMMAND_BYTE_SYSTEM_FLAG) status |= STATUS_SYSTEM_FLAG;
    if (last_write_command_) status |= STATUS_LAST_WAS_COMMAND;
    return status;
}

void KeyboardController::write_data(std::uint8_t value) {
    catch_up();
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
            keyboard_.receive(value, (ram_[0] & COMMAND_BYTE_TRANSLATE) != 0);
            break;
    }
}

void KeyboardController::write_command(std::uint8_t value) {
    catch_up();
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
            reply(lines_.monochrome_strap ? INPUT_PORT_COLOUR | INPUT_PORT_MONOCHROME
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
void KeyboardController::catch_up() {
    const std::uint64_t now = clock_.now();
    if (controller_reply_) {
        if (now < controller_reply_->due_ns) return;
        put_output(controller_reply_->byte);
        controller_reply_.reset();
    }
    if (output_full_ || !keyboard_enabled()) return;
    if (keyboard_.byte_ready(output_freed_ns_)) put_output(keyboard_.take_byte());
}

std::uint64_t KeyboardController::next_change_ns() const {
    std::uint64_t next = ~std::uint64_t{0};
    if (controller_reply_) {
        next = controller_reply_->due_ns;
    } else if (!output_full_ && keyboard_enabled()) {
        next = keyboard_.next_byte_ns(output_freed_ns_);
    }
    if (input_busy_until_ns_ > clock_.now()) next = std::min(next, input_busy_until_ns_);
    return next;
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
