#include "sim/bios/bios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "sim/bios/bios_data_area.h"
#include "sim/board/pit_speaker.h"
#include "sim/board/rtc.h"
#include "sim/machine/bits.h"
#include "sim/machine/wall_clock.h"

namespace kerfly::sim {

namespace {

constexpr std::uint16_t BIOS_SEGMENT = 0xF000;
constexpr std::uint32_t BIOS_SEGMENT_IN_AREA = BIOS_SEGMENT * 16u - Bios::AREA_BASE;
// Shadow RAM, as fast as the rest.
constexpr std::uint32_t SHADOW_CYCLE_NS = 15;
constexpr std::uint8_t OPCODE_IRET = 0xCF;
constexpr std::uint8_t OPCODE_JMP_FAR = 0xEA;

// Entry points at the offsets the IBM PC/AT BIOS used, which compatible BIOSes keep
// because old programs jump to them directly.
constexpr std::uint16_t ENTRY_POST = 0xE05B;
constexpr std::uint16_t ENTRY_NMI = 0xE2C3;
constexpr std::uint16_t ENTRY_BOOTSTRAP = 0xE6F2;
constexpr std::uint16_t ENTRY_SERIAL = 0xE739;
constexpr std::uint16_t ENTRY_KEYBOARD = 0xE82E;
constexpr std::uint16_t ENTRY_KEYBOARD_IRQ = 0xE987;
constexpr std::uint16_t ENTRY_DISKETTE = 0xEC59;
constexpr std::uint16_t ENTRY_DISKETTE_IRQ = 0xEF57;
constexpr std::uint16_t DISKETTE_PARAMETERS = 0xEFC7;
constexpr std::uint16_t ENTRY_PRINTER = 0xEFD2;
constexpr std::uint16_t ENTRY_VIDEO = 0xF065;
constexpr std::uint16_t ENTRY_MEMORY_SIZE = 0xF841;
constexpr std::uint16_t ENTRY_EQUIPMENT = 0xF84D;
constexpr std::uint16_t ENTRY_SYSTEM = 0xF859;
constexpr std::uint16_t ENTRY_TIME_OF_DAY = 0xFE6E;
constexpr std::uint16_t ENTRY_TIMER_IRQ = 0xFEA5;
constexpr std::uint16_t ENTRY_UNEXPECTED_IRQ = 0xFF23;
constexpr std::uint16_t ENTRY_DUMMY = 0xFF53;
constexpr std::uint16_t ENTRY_PRINT_SCREEN = 0xFF54;
// This BIOS's own, for the AT additions that have no traditional address.
constexpr std::uint16_t ENTRY_NO_BOOT_DEVICE = 0xE100;
constexpr std::uint16_t ENTRY_RTC_IRQ = 0xE110;
constexpr std::uint16_t ENTRY_IRQ9_REDIRECT = 0xE120;
constexpr std::uint16_t ENTRY_UNEXPECTED_SLAVE_IRQ = 0xE130;
constexpr std::uint16_t ENTRY_FPU_IRQ = 0xE140;
constexpr std::uint16_t BIOS_ID_STRING = 0xE010;
// The board's identification, which a board's own flash module checks before it lets
// an image be written.
constexpr std::uint16_t BOARD_ID_STRING = 0xE0C0;

constexpr std::uint16_t POWER_ON_VECTOR = 0xFFF0;
constexpr std::uint16_t RELEASE_DATE = 0xFFF5;
constexpr std::uint16_t MODEL_BYTE = 0xFFFE;
constexpr std::uint8_t MODEL_AT = 0xFC;
constexpr char RELEASE_DATE_TEXT[] = "12/16/26";

// 3.5-inch 1.44 MB drive: step rate and head unload, head load and DMA, motor off
// delay, 512-byte sectors, 18 per track, gap, data length, format gap, fill byte,
// head settle, motor start.
constexpr std::array<std::uint8_t, 11> DISKETTE_TABLE = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                                         0xFF, 0x6C, 0xF6, 0x0F, 0x08};

constexpr std::uint16_t CONVENTIONAL_KB = 640;
constexpr std::uint16_t EQUIPMENT_DISKETTE = 0x0001;
constexpr std::uint16_t EQUIPMENT_COPROCESSOR = 0x0002;
constexpr std::uint8_t SHIFT_NUM_LOCK = 0x20;  // POST leaves Num Lock on
constexpr std::uint8_t KEYBOARD_ENHANCED = 0x10;
constexpr std::uint16_t PIC_MASTER_MASK_PORT = 0x21;
constexpr std::uint8_t PIC_IRQ1_KEYBOARD = 0x02;

constexpr std::uint64_t TIMER_TICK_NS = PitSpeaker::TICK_NS;
constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr std::uint64_t NS_PER_DAY = 86'400 * NS_PER_S;

constexpr std::uint16_t RTC_INDEX_PORT = 0x70;
constexpr std::uint16_t RTC_DATA_PORT = 0x71;
// The AT BIOS leaves the index at register D (valid RAM and time) when it is done.
// An update cycle holds UIP for at most 244 us plus 1984 us; poll a little longer.
constexpr int RTC_UPDATE_POLLS = 4000;

// Interrupt 13h, IBM AT technical reference names. Functions not listed time out on
// the empty diskette drive and are bad commands for any other drive.
enum class DiskFunction : std::uint8_t {
    reset = 0x00,
    read_status = 0x01,
    read_drive_parameters = 0x08,
    read_drive_type = 0x15,
};

// Interrupt 13h status codes.
constexpr std::uint8_t DISK_OK = 0x00;
constexpr std::uint8_t DISK_BAD_COMMAND = 0x01;
constexpr std::uint8_t DISK_NOT_READY = 0x80;  // time-out: no diskette in the drive
constexpr std::uint8_t DISKETTE_TYPE_1440K = 0x04;
constexpr std::uint8_t DISK_TYPE_NONE = 0x00;
constexpr std::uint8_t DISK_TYPE_DISKETTE_CHANGE_LINE = 0x02;

// Interrupt 15h functions this board offers; every other answers 86h, the AT BIOS's
// "function not supported".
enum class SystemFunction : std::uint8_t {
    advanced_power_management = 0x53,
    extended_memory_size = 0x88,
};
constexpr std::uint8_t SYSTEM_UNSUPPORTED = 0x86;

// Interrupt 16h, with the enhanced keyboard's 10h-12h.
enum class KeyboardFunction : std::uint8_t {
    read_key = 0x00,
    key_status = 0x01,
    shift_status = 0x02,
    set_typematic_rate = 0x03,
    keyboard_click = 0x04,
    write_key = 0x05,
    read_extended_key = 0x10,
    extended_key_status = 0x11,
    extended_shift_status = 0x12,
};

// Interrupt 1Ah. The alarm (06h, 07h) is left out: the clock model delivers no
// interrupts, so it could never ring; it fails with carry set like an unknown function.
enum class TimeFunction : std::uint8_t {
    read_tick_count = 0x00,
    set_tick_count = 0x01,
    read_rtc_time = 0x02,
    set_rtc_time = 0x03,
    read_rtc_date = 0x04,
    set_rtc_date = 0x05,
};

// Advanced Power Management BIOS interface 1.2.
constexpr std::uint16_t APM_VERSION = 0x0102;
constexpr std::uint16_t APM_VERSION_1_0 = 0x0100;
constexpr std::uint16_t APM_SIGNATURE = 0x504D;  // "PM"
constexpr std::uint16_t APM_DEVICE_BIOS = 0x0000;
constexpr std::uint16_t APM_DEVICE_ALL = 0x0001;
constexpr std::uint16_t APM_DEVICE_ALL_1_0 = 0xFFFF;
constexpr std::uint16_t APM_FLAG_DISABLED = 0x0008;
constexpr std::uint16_t APM_FLAG_DISENGAGED = 0x0010;
enum class ApmFunction : std::uint8_t {
    installation_check = 0x00,
    connect_real_mode = 0x01,
    connect_16_bit = 0x02,
    connect_32_bit = 0x03,
    disconnect = 0x04,
    cpu_idle = 0x05,
    cpu_busy = 0x06,
    set_power_state = 0x07,
    enable_power_management = 0x08,
    power_status = 0x0A,
    power_event = 0x0B,
    driver_version = 0x0E,
    engage_power_management = 0x0F,
};
enum class ApmError : std::uint8_t {
    disabled = 0x01,
    already_connected = 0x02,
    not_connected = 0x03,
    no_16_bit_interface = 0x06,
    no_32_bit_interface = 0x08,
    unknown_device = 0x09,
    bad_parameter = 0x0A,
    not_engaged = 0x0B,
    not_supported = 0x0C,
    cannot_enter_state = 0x60,
    no_event = 0x80,
};

void set_carry(Registers& r, bool on) {
    r.flags = on ? r.flags | FLAG_CARRY : r.flags & ~FLAG_CARRY;
}

void fail_apm(Registers& r, ApmError error) {
    set_high(r.ax, static_cast<std::uint8_t>(error));
    set_carry(r, true);
}

std::uint32_t bda_address(std::uint16_t offset) {
    return BDA + offset;
}

}  // namespace

Bios::Bios(Firmware& firmware, Typist& typist)
    : firmware_(firmware), typist_(typist), area_(AREA_SIZE, 0xFF) {
    const MachineConfig& config = firmware_.config();
    const auto start = read_wall_clock(config.rtc_start);
    if (config.rtc != RtcCondition::absent && start) {
        post_ns_since_midnight_ =
            static_cast<std::uint64_t>(start->seconds_since_midnight()) * NS_PER_S;
    }
}

void Bios::place_entry(std::uint16_t offset) {
    area_[BIOS_SEGMENT_IN_AREA + offset] = OPCODE_IRET;
}

void Bios::place_service(std::uint8_t vector, std::uint16_t offset,
                         void (Bios::*handler)(Registers&)) {
    place_entry(offset);
    if (handler) {
        firmware_.install_service(vector, {BIOS_SEGMENT, offset},
                                  [this, handler](Registers& r) { (this->*handler)(r); });
    } else {
        firmware_.install_service(vector, {BIOS_SEGMENT, offset}, [](Registers&) {});
    }
}

void Bios::shadow(std::span<const std::uint8_t> part) {
    const std::size_t count = std::min(part.size(), area_.size());
    std::copy(part.end() - static_cast<std::ptrdiff_t>(count), part.end(),
              area_.end() - static_cast<std::ptrdiff_t>(count));
}

void Bios::install() {
    firmware_.bus().map_memory(AREA_BASE, AREA_SIZE, area_.data(), false, SHADOW_CYCLE_NS);
    const std::array<std::uint8_t, 0x600> zeros{};
    firmware_.poke_block(0, zeros);  // vector table, data area, DOS communication area

    // The image's marks: the power-on jump, the release date and the model byte.
    std::uint8_t* top = area_.data() + BIOS_SEGMENT_IN_AREA;
    top[POWER_ON_VECTOR] = OPCODE_JMP_FAR;
    top[POWER_ON_VECTOR + 1] = low_byte(ENTRY_POST);
    top[POWER_ON_VECTOR + 2] = high_byte(ENTRY_POST);
    top[POWER_ON_VECTOR + 3] = low_byte(BIOS_SEGMENT);
    top[POWER_ON_VECTOR + 4] = high_byte(BIOS_SEGMENT);
    std::memcpy(top + RELEASE_DATE, RELEASE_DATE_TEXT, sizeof RELEASE_DATE_TEXT - 1);
    top[RELEASE_DATE + sizeof RELEASE_DATE_TEXT - 1] = 0x00;
    top[MODEL_BYTE] = MODEL_AT;
    top[MODEL_BYTE + 1] = 0x00;
    constexpr char id[] = "KERFLY SIMULATED AT BIOS";
    std::memcpy(top + BIOS_ID_STRING, id, sizeof id);
    const std::string& board = firmware_.config().board_id;
    const std::size_t board_length = std::min(board.size(), BOARD_ID_MAX);
    std::memcpy(top + BOARD_ID_STRING, board.data(), board_length);
    top[BOARD_ID_STRING + board_length] = 0x00;
    std::memcpy(top + DISKETTE_PARAMETERS, DISKETTE_TABLE.data(), DISKETTE_TABLE.size());

    // Processor exceptions and the hardware interrupts no program here ever takes.
    for (std::uint8_t v : {0x00, 0x01, 0x03, 0x04, 0x06, 0x07, 0x1B, 0x1C, 0x4A}) {
        place_service(v, ENTRY_DUMMY, nullptr);
    }
    place_service(0x02, ENTRY_NMI, nullptr);
    place_service(0x05, ENTRY_PRINT_SCREEN, nullptr);
    place_service(0x08, ENTRY_TIMER_IRQ, nullptr);
    place_service(0x09, ENTRY_KEYBOARD_IRQ, nullptr);
    for (std::uint8_t v : {0x0A, 0x0B, 0x0C, 0x0D, 0x0F}) {
        place_service(v, ENTRY_UNEXPECTED_IRQ, nullptr);
    }
    place_service(0x0E, ENTRY_DISKETTE_IRQ, nullptr);
    place_service(0x70, ENTRY_RTC_IRQ, nullptr);
    place_service(0x71, ENTRY_IRQ9_REDIRECT, nullptr);
    for (std::uint8_t v : {0x72, 0x73, 0x74, 0x76, 0x77}) {
        place_service(v, ENTRY_UNEXPECTED_SLAVE_IRQ, nullptr);
    }
    place_service(0x75, ENTRY_FPU_IRQ, nullptr);

    // The motherboard's video entry changes nothing; a display adapter's ROM takes
    // interrupt 10h over when there is one.
    place_service(0x10, ENTRY_VIDEO, nullptr);
    firmware_.install_service(0x11, {BIOS_SEGMENT, ENTRY_EQUIPMENT},
                              [this](Registers& r) { r.ax = firmware_.peek16(BDA_EQUIPMENT); });
    place_entry(ENTRY_EQUIPMENT);
    firmware_.install_service(0x12, {BIOS_SEGMENT, ENTRY_MEMORY_SIZE},
                              [this](Registers& r) { r.ax = firmware_.peek16(BDA_MEMORY_KB); });
    place_entry(ENTRY_MEMORY_SIZE);
    place_service(0x13, ENTRY_DISKETTE, &Bios::disk_service);
    // No serial or printer ports: their services return at once, as the AT BIOS does
    // for a port whose base address is 0.
    place_service(0x14, ENTRY_SERIAL, nullptr);
    place_service(0x15, ENTRY_SYSTEM, &Bios::system_service);
    place_service(0x16, ENTRY_KEYBOARD, &Bios::keyboard_service);
    place_service(0x17, ENTRY_PRINTER, nullptr);
    place_entry(ENTRY_NO_BOOT_DEVICE);
    firmware_.install_service(0x18, {BIOS_SEGMENT, ENTRY_NO_BOOT_DEVICE}, [](Registers&) {
        halt_for_good("INT 18h: no bootable device, the BIOS halts the system");
    });
    place_entry(ENTRY_BOOTSTRAP);
    firmware_.install_service(0x19, {BIOS_SEGMENT, ENTRY_BOOTSTRAP},
                              [](Registers&) { reset_pulse("the bootstrap loader (INT 19h)"); });
    place_service(0x1A, ENTRY_TIME_OF_DAY, &Bios::time_service);
    firmware_.set_vector(0x1E, {BIOS_SEGMENT, DISKETTE_PARAMETERS});

    // The data area as POST leaves it.
    firmware_.poke16(BDA_EQUIPMENT, EQUIPMENT_DISKETTE | EQUIPMENT_COPROCESSOR);
    firmware_.poke16(BDA_MEMORY_KB, CONVENTIONAL_KB);
    firmware_.poke8(BDA_SHIFT_FLAGS, SHIFT_NUM_LOCK);
    firmware_.poke16(BDA_KEY_HEAD, BDA_KEY_RING_START);
    firmware_.poke16(BDA_KEY_TAIL, BDA_KEY_RING_START);
    firmware_.poke16(BDA_KEY_BUFFER_START, BDA_KEY_RING_START);
    firmware_.poke16(BDA_KEY_BUFFER_END, BDA_KEY_RING_END);
    firmware_.poke8(BDA_KEYBOARD_MODE, KEYBOARD_ENHANCED);
    firmware_.poke8(BDA_HARD_DISK_COUNT, 0);
    ticks_since_midnight();
}

// --- keyboard, interrupt 16h ---

bool Bios::take_key(std::uint16_t& key, bool remove) {
    const std::uint16_t head = firmware_.peek16(BDA_KEY_HEAD);
    if (head == firmware_.peek16(BDA_KEY_TAIL)) return false;
    key = firmware_.peek16(bda_address(head));
    if (remove) {
        std::uint16_t next = static_cast<std::uint16_t>(head + 2);
        if (next >= firmware_.peek16(BDA_KEY_BUFFER_END)) {
            next = firmware_.peek16(BDA_KEY_BUFFER_START);
        }
        firmware_.poke16(BDA_KEY_HEAD, next);
    }
    return true;
}

// One slot always stays free so that a full ring differs from an empty one.
bool Bios::store_key(std::uint16_t key) {
    const std::uint16_t tail = firmware_.peek16(BDA_KEY_TAIL);
    std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
    if (next >= firmware_.peek16(BDA_KEY_BUFFER_END)) next = firmware_.peek16(BDA_KEY_BUFFER_START);
    if (next == firmware_.peek16(BDA_KEY_HEAD)) return false;
    firmware_.poke16(bda_address(tail), key);
    firmware_.poke16(BDA_KEY_TAIL, next);
    return true;
}

void Bios::keyboard_service(Registers& r) {
    std::uint16_t key = 0;
    switch (static_cast<KeyboardFunction>(high_byte(r.ax))) {
        case KeyboardFunction::read_key:
        case KeyboardFunction::read_extended_key:
            if (!take_key(key, true)) {
                // The BIOS sleeps with interrupts on until IRQ 1 fills the buffer.
                if (firmware_.peek_port(PIC_MASTER_MASK_PORT) & PIC_IRQ1_KEYBOARD) {
                    firmware_.fault(
                        "INT 16h waits for a key while IRQ 1 is masked at the interrupt "
                        "controller: no key can reach the BIOS buffer, the machine hangs");
                }
                firmware_.clock().advance(Typist::PROMPT_REACTION_NS);
                const KeyStroke pressed = typist_.press_next_key(firmware_.now());
                key = make_word(pressed.scan_code, pressed.character);
            }
            r.ax = key;
            break;
        case KeyboardFunction::key_status:
        case KeyboardFunction::extended_key_status:
            if (take_key(key, false)) {
                r.ax = key;
                r.flags &= ~FLAG_ZERO;
            } else {
                r.flags |= FLAG_ZERO;
            }
            break;
        case KeyboardFunction::shift_status:
            set_low(r.ax, firmware_.peek8(BDA_SHIFT_FLAGS));
            break;
        case KeyboardFunction::write_key:
            set_low(r.ax, store_key(make_word(high_byte(r.cx), low_byte(r.cx))) ? 0 : 1);
            break;
        case KeyboardFunction::extended_shift_status:
            r.ax = make_word(firmware_.peek8(BDA_SHIFT_FLAGS_2), firmware_.peek8(BDA_SHIFT_FLAGS));
            break;
        case KeyboardFunction::set_typematic_rate:
        case KeyboardFunction::keyboard_click:
        default:
            break;  // accepted, nothing returned
    }
}

// --- system services, interrupt 15h ---

void Bios::system_service(Registers& r) {
    const auto function = static_cast<SystemFunction>(high_byte(r.ax));
    if (function == SystemFunction::advanced_power_management && firmware_.config().apm) {
        advanced_power_management(r);
    } else if (function == SystemFunction::extended_memory_size) {
        const std::uint32_t ram_kb = std::max<std::uint32_t>(firmware_.config().ram_kb, 1024);
        r.ax = static_cast<std::uint16_t>(std::min<std::uint32_t>(ram_kb - 1024, 0xFFFF));
        set_carry(r, false);
    } else {
        set_high(r.ax, SYSTEM_UNSUPPORTED);
        set_carry(r, true);
    }
}

void Bios::advanced_power_management(Registers& r) {
    const auto function = static_cast<ApmFunction>(low_byte(r.ax));
    const bool all_devices = r.bx == APM_DEVICE_ALL || r.bx == APM_DEVICE_ALL_1_0;
    set_carry(r, false);
    switch (function) {
        case ApmFunction::installation_check:
            if (r.bx != APM_DEVICE_BIOS) return fail_apm(r, ApmError::unknown_device);
            r.ax = APM_VERSION;
            r.bx = APM_SIGNATURE;
            r.cx = static_cast<std::uint16_t>((apm_enabled_ ? 0 : APM_FLAG_DISABLED) |
                                              (apm_engaged_ ? 0 : APM_FLAG_DISENGAGED));
            return;
        case ApmFunction::connect_real_mode:
            if (r.bx != APM_DEVICE_BIOS) return fail_apm(r, ApmError::unknown_device);
            if (apm_connected_) return fail_apm(r, ApmError::already_connected);
            apm_connected_ = true;
            apm_connection_version_ = APM_VERSION_1_0;
            return;
        case ApmFunction::connect_16_bit:
        case ApmFunction::connect_32_bit:
            if (r.bx != APM_DEVICE_BIOS) return fail_apm(r, ApmError::unknown_device);
            if (apm_connected_) return fail_apm(r, ApmError::already_connected);
            return fail_apm(r, function == ApmFunction::connect_16_bit
                                   ? ApmError::no_16_bit_interface
                                   : ApmError::no_32_bit_interface);
        case ApmFunction::disconnect:
            if (r.bx != APM_DEVICE_BIOS) return fail_apm(r, ApmError::unknown_device);
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            // The BIOS goes back to managing power on its own, as at power-on.
            apm_connected_ = false;
            apm_enabled_ = true;
            apm_engaged_ = true;
            apm_connection_version_ = APM_VERSION_1_0;
            return;
        case ApmFunction::cpu_idle:
        case ApmFunction::cpu_busy:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            return;
        case ApmFunction::set_power_state:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            if (!all_devices) return fail_apm(r, ApmError::unknown_device);
            if (r.cx > 3) return fail_apm(r, ApmError::bad_parameter);
            // Standby, suspend and off are not modelled: this board refuses them.
            if (r.cx != 0) return fail_apm(r, ApmError::cannot_enter_state);
            return;
        case ApmFunction::enable_power_management:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            if (!all_devices) return fail_apm(r, ApmError::unknown_device);
            if (r.cx > 1) return fail_apm(r, ApmError::bad_parameter);
            if (!apm_engaged_) return fail_apm(r, ApmError::not_engaged);
            apm_enabled_ = r.cx == 1;
            return;
        case ApmFunction::power_status:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            if (!all_devices) return fail_apm(r, ApmError::unknown_device);
            // A desktop: on mains, no battery.
            r.bx = 0x01FF;
            r.cx = 0x80FF;
            r.dx = 0xFFFF;
            return;
        case ApmFunction::power_event:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            return fail_apm(r, ApmError::no_event);
        case ApmFunction::driver_version:
            if (r.bx != APM_DEVICE_BIOS) return fail_apm(r, ApmError::unknown_device);
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            if (r.cx < APM_VERSION_1_0) return fail_apm(r, ApmError::bad_parameter);
            apm_connection_version_ = std::min(r.cx, APM_VERSION);
            r.ax = apm_connection_version_;
            return;
        case ApmFunction::engage_power_management:
            if (!apm_connected_) return fail_apm(r, ApmError::not_connected);
            if (!all_devices) return fail_apm(r, ApmError::unknown_device);
            if (r.cx > 1) return fail_apm(r, ApmError::bad_parameter);
            // Never both disabled and disengaged.
            if (r.cx == 0 && !apm_enabled_) return fail_apm(r, ApmError::disabled);
            apm_engaged_ = r.cx == 1;
            return;
    }
    fail_apm(r, ApmError::not_supported);
}

// --- disk, interrupt 13h: one diskette drive with no diskette, no hard disk ---

void Bios::disk_service(Registers& r) {
    const auto function = static_cast<DiskFunction>(high_byte(r.ax));
    const std::uint8_t drive = low_byte(r.dx);
    const bool diskette = drive == 0;
    std::uint8_t status = DISK_OK;
    switch (function) {
        case DiskFunction::reset:
            break;
        case DiskFunction::read_status:
            status = diskette_status_;
            break;
        case DiskFunction::read_drive_parameters:
            if (!diskette) {
                status = DISK_BAD_COMMAND;
                break;
            }
            r.ax = 0;
            r.bx = DISKETTE_TYPE_1440K;
            r.cx = make_word(79, 18);  // last cylinder, sectors per track
            r.dx = make_word(1, 1);    // last head, number of drives
            r.es = BIOS_SEGMENT;
            r.di = DISKETTE_PARAMETERS;
            break;
        case DiskFunction::read_drive_type:
            set_high(r.ax, diskette ? DISK_TYPE_DISKETTE_CHANGE_LINE : DISK_TYPE_NONE);
            set_carry(r, false);
            return;
        default:
            status = diskette ? DISK_NOT_READY : DISK_BAD_COMMAND;
            break;
    }
    if (function != DiskFunction::read_status && drive < 0x80) {
        diskette_status_ = status;
        firmware_.poke8(BDA_DISKETTE_STATUS, status);
    }
    set_high(r.ax, status);
    set_carry(r, status != DISK_OK);
}

// --- time of day, interrupt 1Ah ---

std::uint32_t Bios::ticks_since_midnight() {
    const std::uint64_t ns = post_ns_since_midnight_ + firmware_.now();
    const auto day = static_cast<std::uint32_t>(ns / NS_PER_DAY);
    const std::int64_t in_day = static_cast<std::int64_t>((ns % NS_PER_DAY) / TIMER_TICK_NS);
    const std::int64_t adjusted =
        ((in_day + tick_adjust_) % TICKS_PER_DAY + TICKS_PER_DAY) % TICKS_PER_DAY;
    const auto ticks = static_cast<std::uint32_t>(adjusted);
    firmware_.poke16(BDA_TICKS, static_cast<std::uint16_t>(ticks));
    firmware_.poke16(BDA_TICKS + 2, static_cast<std::uint16_t>(ticks >> 16));
    if (day != last_day_) {
        firmware_.poke8(BDA_MIDNIGHT, 1);
        last_day_ = day;
    }
    return ticks;
}

std::uint8_t Bios::read_rtc(std::uint8_t index) {
    const std::uint8_t nmi = firmware_.peek_port(RTC_INDEX_PORT) & Rtc::INDEX_NMI_DISABLE;
    firmware_.out8(RTC_INDEX_PORT, index | nmi);
    return firmware_.in8(RTC_DATA_PORT);
}

void Bios::write_rtc(std::uint8_t index, std::uint8_t value) {
    const std::uint8_t nmi = firmware_.peek_port(RTC_INDEX_PORT) & Rtc::INDEX_NMI_DISABLE;
    firmware_.out8(RTC_INDEX_PORT, index | nmi);
    firmware_.out8(RTC_DATA_PORT, value);
}

// False when the clock never leaves its update: stopped oscillator or no chip.
bool Bios::wait_rtc_update() {
    for (int i = 0; i < RTC_UPDATE_POLLS; ++i) {
        if ((read_rtc(Rtc::REG_A) & Rtc::A_UIP) == 0) return true;
    }
    return false;
}

void Bios::time_service(Registers& r) {
    const auto function = static_cast<TimeFunction>(high_byte(r.ax));
    switch (function) {
        case TimeFunction::read_tick_count: {
            const std::uint32_t ticks = ticks_since_midnight();
            r.cx = static_cast<std::uint16_t>(ticks >> 16);
            r.dx = static_cast<std::uint16_t>(ticks);
            set_low(r.ax, firmware_.peek8(BDA_MIDNIGHT));
            firmware_.poke8(BDA_MIDNIGHT, 0);
            return;
        }
        case TimeFunction::set_tick_count: {
            const std::int64_t wanted = std::int64_t{r.cx} << 16 | r.dx;
            tick_adjust_ += wanted - ticks_since_midnight();
            ticks_since_midnight();
            firmware_.poke8(BDA_MIDNIGHT, 0);
            return;
        }
        case TimeFunction::read_rtc_time:
            if (!wait_rtc_update()) break;
            r.cx = make_word(read_rtc(Rtc::REG_HOURS), read_rtc(Rtc::REG_MINUTES));
            r.dx = make_word(read_rtc(Rtc::REG_SECONDS), read_rtc(Rtc::REG_B) & Rtc::B_DSE);
            read_rtc(Rtc::REG_D);
            set_carry(r, false);
            return;
        case TimeFunction::read_rtc_date:
            if (!wait_rtc_update()) break;
            r.cx = make_word(read_rtc(Rtc::CMOS_CENTURY), read_rtc(Rtc::REG_YEAR));
            r.dx = make_word(read_rtc(Rtc::REG_MONTH), read_rtc(Rtc::REG_DATE));
            read_rtc(Rtc::REG_D);
            set_carry(r, false);
            return;
        case TimeFunction::set_rtc_time:
        case TimeFunction::set_rtc_date: {
            if (!wait_rtc_update()) break;
            const std::uint8_t b = read_rtc(Rtc::REG_B);
            write_rtc(Rtc::REG_B, b | Rtc::B_SET);
            if (function == TimeFunction::set_rtc_time) {
                write_rtc(Rtc::REG_SECONDS, high_byte(r.dx));
                write_rtc(Rtc::REG_MINUTES, low_byte(r.cx));
                write_rtc(Rtc::REG_HOURS, high_byte(r.cx));
                write_rtc(Rtc::REG_B, static_cast<std::uint8_t>((b & ~(Rtc::B_SET | Rtc::B_DSE)) |
                                                                (low_byte(r.dx) & Rtc::B_DSE)));
            } else {
                write_rtc(Rtc::REG_DATE, low_byte(r.dx));
                write_rtc(Rtc::REG_MONTH, high_byte(r.dx));
                write_rtc(Rtc::REG_YEAR, low_byte(r.cx));
                write_rtc(Rtc::CMOS_CENTURY, high_byte(r.cx));
                write_rtc(Rtc::REG_B, without_bits(b, Rtc::B_SET));
            }
            read_rtc(Rtc::REG_D);
            set_carry(r, false);
            return;
        }
        default:
            break;
    }
    set_carry(r, true);
}

}  // namespace kerfly::sim
