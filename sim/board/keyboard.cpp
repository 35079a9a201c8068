#include "sim/board/keyboard.h"

#include <algorithm>

namespace kerfly::sim {

namespace {

// Keyboard commands and replies.
constexpr std::uint8_t SET_LEDS = 0xED;
constexpr std::uint8_t ECHO = 0xEE;
constexpr std::uint8_t SCAN_SET = 0xF0;
constexpr std::uint8_t IDENTIFY = 0xF2;
constexpr std::uint8_t TYPEMATIC = 0xF3;
constexpr std::uint8_t ENABLE = 0xF4;
constexpr std::uint8_t DISABLE = 0xF5;
constexpr std::uint8_t DEFAULTS = 0xF6;
constexpr std::uint8_t SET3_LAST = 0xFD;
constexpr std::uint8_t RESEND = 0xFE;
constexpr std::uint8_t RESET = 0xFF;
constexpr std::uint8_t ACK = 0xFA;
constexpr std::uint8_t SELF_TEST_PASSED = 0xAA;
constexpr std::uint8_t ID_FIRST = 0xAB;
constexpr std::uint8_t ID_SECOND_TRANSLATED = 0x41;  // MF2 0x83 through translation
constexpr std::uint8_t ID_SECOND = 0x83;
constexpr std::uint8_t SET_2_TRANSLATED = 0x41;
constexpr std::uint8_t SET_2 = 0x02;
constexpr std::uint8_t BREAK_BIT = 0x80;

constexpr std::uint64_t SELF_TEST_NS = 300 * NS_PER_MS;
constexpr std::uint64_t KEY_HELD_NS = 100 * NS_PER_MS;

}  // namespace

void Keyboard::ask_for_key() {
    if (!bytes_.empty() || !scanning_) return;
    const std::uint64_t now = clock_.now();
    const KeyStroke key = typist_.press_next_key(now);
    const std::uint64_t make_ns = now + Typist::TYPING_REACTION_NS;
    bytes_.push_back({key.scan_code, make_ns});
    bytes_.push_back({static_cast<std::uint8_t>(key.scan_code | BREAK_BIT), make_ns + KEY_HELD_NS});
}

bool Keyboard::byte_ready(std::uint64_t line_free_ns) const {
    return !bytes_.empty() &&
           clock_.now() >= std::max(bytes_.front().due_ns, line_free_ns + BYTE_NS);
}

std::uint64_t Keyboard::next_byte_ns(std::uint64_t line_free_ns) const {
    if (bytes_.empty()) return ~std::uint64_t{0};
    return std::max(bytes_.front().due_ns, line_free_ns + BYTE_NS);
}

std::uint8_t Keyboard::take_byte() {
    last_sent_ = bytes_.front().byte;
    bytes_.pop_front();
    return last_sent_;
}

void Keyboard::send(std::initializer_list<std::uint8_t> bytes, std::uint64_t delay_ns) {
    for (std::uint8_t b : bytes) bytes_.push_back({b, clock_.now() + delay_ns});
}

void Keyboard::receive(std::uint8_t value, bool translate) {
    bytes_.clear();
    const Expect expect = expect_;
    expect_ = Expect::command;
    if (expect == Expect::scan_set && value == 0) {
        send({ACK, translate ? SET_2_TRANSLATED : SET_2}, BYTE_NS);
        return;
    }
    if (expect != Expect::command && value < SET_LEDS) {
        send({ACK}, BYTE_NS);
        return;
    }
    switch (value) {
        case SET_LEDS:
            expect_ = Expect::leds;
            send({ACK}, BYTE_NS);
            break;
        case TYPEMATIC:
            expect_ = Expect::typematic;
            send({ACK}, BYTE_NS);
            break;
        case SCAN_SET:
            expect_ = Expect::scan_set;
            send({ACK}, BYTE_NS);
            break;
        case ECHO:
            send({ECHO}, BYTE_NS);
            break;
        case IDENTIFY:
            send({ACK, ID_FIRST, translate ? ID_SECOND_TRANSLATED : ID_SECOND}, BYTE_NS);
            break;
        case ENABLE:
            scanning_ = true;
            send({ACK}, BYTE_NS);
            break;
        case DISABLE:
            scanning_ = false;
            send({ACK}, BYTE_NS);
            break;
        case RESEND:
            send({last_sent_}, BYTE_NS);
            break;
        case RESET:
            scanning_ = true;
            send({ACK}, BYTE_NS);
            send({SELF_TEST_PASSED}, SELF_TEST_NS);
            break;
        default:
            // 0xF6 and the scan-set-3 key type commands are acknowledged; other bytes
            // are not commands and are asked for again.
            send({value >= DEFAULTS && value <= SET3_LAST ? ACK : RESEND}, BYTE_NS);
            break;
    }
}

}  // namespace kerfly::sim
