#include "sim/board/rtc.h"

#include <algorithm>

#include "sim/machine/bits.h"

namespace kerfly::sim {

namespace {

// 32.768 kHz time base: UIP leads the update by 244 us, the update takes 1984 us.
constexpr std::uint64_t UIP_LEAD_NS = 244 * NS_PER_US;
constexpr std::uint64_t UPDATE_NS = 1984 * NS_PER_US;
constexpr std::uint64_t DIVIDER_RELEASE_NS = 500 * NS_PER_MS;
constexpr std::uint64_t TIME_BASE_HZ = 32768;

// IBM AT CMOS layout.
constexpr std::uint8_t CMOS_SHUTDOWN = 0x0F;
constexpr std::uint8_t CMOS_FLOPPY_TYPES = 0x10;
constexpr std::uint8_t CMOS_DISK_TYPES = 0x12;
constexpr std::uint8_t CMOS_EQUIPMENT = 0x14;
constexpr std::uint8_t CMOS_BASE_KB_LOW = 0x15;
constexpr std::uint8_t CMOS_EXTENDED_KB_LOW = 0x17;
constexpr std::uint8_t CMOS_DISK0_TYPE = 0x19;
constexpr std::uint8_t CMOS_CHECKSUM_FIRST = 0x10;
constexpr std::uint8_t CMOS_CHECKSUM_LAST = 0x2D;
constexpr std::uint8_t CMOS_CHECKSUM_HIGH = 0x2E;
constexpr std::uint8_t CMOS_CHECKSUM_LOW = 0x2F;
constexpr std::uint8_t CMOS_POST_EXTENDED_KB_LOW = 0x30;

constexpr std::uint8_t FLOPPY_A_144MB = 0x40;
constexpr std::uint8_t DISK0_EXTENDED_TYPE = 0xF0;  // type in byte 0x19
constexpr std::uint8_t DISK_TYPE_USER = 47;
constexpr std::uint8_t EQUIPMENT_VGA_FPU_FLOPPY = 0x03;
constexpr std::uint16_t BASE_MEMORY_KB = 640;

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr int CHIP_EPOCH_YEAR = 2000;  // the two-digit year's leap rule holds 2000-2099

std::uint8_t to_bcd(unsigned value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}
unsigned from_bcd(std::uint8_t value) {
    return (value >> 4) * 10u + (value & 0x0Fu);
}

// The chip's own calendar: February has 29 days when the year byte is a multiple of 4.
unsigned days_in_month(unsigned month, unsigned year) {
    static constexpr std::uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month == 2 && year % 4 == 0) return 29;
    return days[month - 1];
}

// Time-base ticks per periodic edge, as a power of two. With the 32.768 kHz base, rates
// 1 and 2 give the same 256 and 128 Hz as 8 and 9.
unsigned periodic_shift(unsigned rate) {
    return rate <= 2 ? rate + 6 : rate - 1;
}

std::uint64_t whole_ticks(std::uint64_t ns, std::uint64_t hz) {
    return ns / NS_PER_S * hz + ns % NS_PER_S * hz / NS_PER_S;
}

}  // namespace

Rtc::Rtc(const VirtualClock& clock, RtcCondition condition, std::int64_t start_seconds,
         std::uint32_t extended_kb, std::uint64_t oscillator_dies_ns)
    : clock_(clock),
      condition_(condition),
      start_seconds_(start_seconds),
      oscillator_dies_ns_(oscillator_dies_ns) {
    bytes_[REG_A] = A_DIVIDER_32K | 0x06;  // 1024 Hz periodic rate
    bytes_[REG_B] = B_24_HOUR;
    bytes_[REG_D] = D_VRT;
    bytes_[CMOS_SHUTDOWN] = 0;
    bytes_[CMOS_FLOPPY_TYPES] = FLOPPY_A_144MB;
    bytes_[CMOS_DISK_TYPES] = DISK0_EXTENDED_TYPE;
    bytes_[CMOS_EQUIPMENT] = EQUIPMENT_VGA_FPU_FLOPPY;
    bytes_[CMOS_BASE_KB_LOW] = BASE_MEMORY_KB & 0xFF;
    bytes_[CMOS_BASE_KB_LOW + 1] = BASE_MEMORY_KB >> 8;
    const std::uint16_t extended =
        extended_kb > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(extended_kb);
    for (std::uint8_t at : {CMOS_EXTENDED_KB_LOW, CMOS_POST_EXTENDED_KB_LOW}) {
        bytes_[at] = extended & 0xFF;
        bytes_[at + 1] = extended >> 8;
    }
    bytes_[CMOS_DISK0_TYPE] = DISK_TYPE_USER;
    std::uint16_t sum = 0;
    for (unsigned i = CMOS_CHECKSUM_FIRST; i <= CMOS_CHECKSUM_LAST; ++i) sum += bytes_[i];
    bytes_[CMOS_CHECKSUM_HIGH] = static_cast<std::uint8_t>(sum >> 8);
    bytes_[CMOS_CHECKSUM_LOW] = static_cast<std::uint8_t>(sum);

    write_time(start_seconds_);
    bytes_[CMOS_CENTURY] =
        to_bcd(static_cast<unsigned>(wall_clock_at(start_seconds_).year / 100) % 100);
    next_update_end_ns_ = NS_PER_S;
}

// --- ports ---

void Rtc::write_index(std::uint8_t value) {
    index_ = value;
}
std::uint8_t Rtc::read_index() const {
    return index_;
}
bool Rtc::nmi_enabled() const {
    return (index_ & INDEX_NMI_DISABLE) == 0;
}
std::uint8_t Rtc::selected_register() const {
    return index_ & INDEX_MASK;
}

std::uint8_t Rtc::read_data() {
    if (condition_ == RtcCondition::absent) return 0xFF;
    catch_up();
    const std::uint8_t reg = selected_register();
    switch (reg) {
        case REG_A:
            return static_cast<std::uint8_t>(bytes_[REG_A] | (update_pending_soon() ? A_UIP : 0));
        case REG_C: {
            note_periodic_edges();
            std::uint8_t value = flags_c_;
            const std::uint8_t b = bytes_[REG_B];
            if (((value & C_PF) && (b & B_PIE)) || ((value & C_AF) && (b & B_AIE)) ||
                ((value & C_UF) && (b & B_UIE))) {
                value |= C_IRQF;
            }
            flags_c_ = 0;
            return value;
        }
        case REG_D:
            return D_VRT;
        default:
            return bytes_[reg];
    }
}

void Rtc::write_data(std::uint8_t value) {
    if (condition_ == RtcCondition::absent) return;
    catch_up();
    const std::uint8_t reg = selected_register();
    switch (reg) {
        case REG_A:
            write_register_a(value);
            break;
        case REG_B:
            write_register_b(value);
            break;
        case REG_C:
        case REG_D:
            break;  // read-only status
        default:
            bytes_[reg] = value;
            break;
    }
}

void Rtc::write_register_a(std::uint8_t value) {
    const bool was_running = divider_running();
    note_periodic_edges();
    bytes_[REG_A] = without_bits(value, A_UIP);
    if (!was_running && divider_running()) {
        next_update_end_ns_ = oscillator_now() + DIVIDER_RELEASE_NS + UPDATE_NS;
    }
}

void Rtc::write_register_b(std::uint8_t value) {
    if ((value & B_SET) && !(bytes_[REG_B] & B_SET)) value &= ~B_UIE;
    bytes_[REG_B] = value;
}

// --- saving and restoring ---

std::array<std::uint8_t, 128> Rtc::cmos_bytes() {
    std::array<std::uint8_t, CMOS_SIZE> out{};
    if (condition_ == RtcCondition::absent) {
        out.fill(0xFF);
        return out;
    }
    catch_up();
    note_periodic_edges();
    out = bytes_;
    out[REG_C] = flags_c_;
    out[REG_D] = D_VRT;
    return out;
}

void Rtc::load_cmos(std::span<const std::uint8_t> bytes) {
    if (condition_ == RtcCondition::absent) return;
    catch_up();
    const std::size_t count = bytes.size() < CMOS_SIZE ? bytes.size() : CMOS_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        switch (i) {
            case REG_SECONDS_ALARM:
            case REG_MINUTES_ALARM:
            case REG_HOURS_ALARM:
            case REG_B:
                bytes_[i] = bytes[i];
                break;
            case REG_A:
                write_register_a(bytes[i]);
                break;
            default:
                if (i >= FIRST_RAM) bytes_[i] = bytes[i];
                break;
        }
    }
    const std::uint64_t elapsed_s =
        condition_ == RtcCondition::running ? oscillator_now() / NS_PER_S : 0;
    write_time(start_seconds_ + static_cast<std::int64_t>(elapsed_s));
}

// --- time keeping ---

std::uint64_t Rtc::oscillator_now() const {
    return std::min(clock_.now(), oscillator_dies_ns_);
}

bool Rtc::divider_running() const {
    return condition_ == RtcCondition::running && (bytes_[REG_A] & A_DIVIDER_MASK) == A_DIVIDER_32K;
}

bool Rtc::update_pending_soon() const {
    if (condition_ == RtcCondition::stopped) return true;
    if (!divider_running() || (bytes_[REG_B] & B_SET)) return false;
    return oscillator_now() + UIP_LEAD_NS + UPDATE_NS >= next_update_end_ns_;
}

// Applies the updates whose end has passed since the last access.
void Rtc::catch_up() {
    if (!divider_running()) return;
    const std::uint64_t now = oscillator_now();
    if (now < next_update_end_ns_) return;
    const std::uint64_t count = (now - next_update_end_ns_) / NS_PER_S + 1;
    next_update_end_ns_ += count * NS_PER_S;
    if (bytes_[REG_B] & B_SET) return;
    advance_seconds(count);
}

void Rtc::advance_seconds(std::uint64_t count) {
    // Step while the bytes are outside the calendar (the chip just counts on), then
    // jump in one go; the last second is stepped so its alarm match is seen.
    while (count > 1 && !time_valid()) {
        step_one_second();
        --count;
    }
    if (count > 1) {
        const unsigned year = decode(bytes_[REG_YEAR]);
        const std::int64_t day_before =
            seconds_since_1970({CHIP_EPOCH_YEAR + static_cast<int>(year), decode(bytes_[REG_MONTH]),
                                decode(bytes_[REG_DATE])}) /
            SECONDS_PER_DAY;
        const std::int64_t seconds =
            day_before * SECONDS_PER_DAY + hour_24() * 3600 + decode(bytes_[REG_MINUTES]) * 60 +
            decode(bytes_[REG_SECONDS]) + static_cast<std::int64_t>(count - 1);
        const std::uint8_t weekday = decode(bytes_[REG_WEEKDAY]);
        write_time(seconds);
        const std::int64_t days = seconds / SECONDS_PER_DAY - day_before;
        bytes_[REG_WEEKDAY] = encode(static_cast<std::uint8_t>((weekday - 1 + days) % 7 + 1));
        count = 1;
    }
    if (count == 1) step_one_second();
}

void Rtc::step_one_second() {
    flags_c_ |= C_UF;
    const auto next = [this](std::uint8_t reg, unsigned limit) {
        const unsigned v = decode(bytes_[reg]) + 1u;
        const bool carry = v >= limit;
        bytes_[reg] = encode(static_cast<std::uint8_t>(carry ? 0 : v));
        return carry;
    };
    bool day = false;
    if (next(REG_SECONDS, 60) && next(REG_MINUTES, 60)) {
        const unsigned hour = hour_24() + 1u;
        day = hour >= 24;
        set_hour_24(static_cast<std::uint8_t>(day ? 0 : hour));
    }
    if (day) {
        const unsigned weekday = decode(bytes_[REG_WEEKDAY]);
        bytes_[REG_WEEKDAY] = encode(static_cast<std::uint8_t>(weekday >= 7 ? 1 : weekday + 1));
        const unsigned date = decode(bytes_[REG_DATE]) + 1u;
        const unsigned month = decode(bytes_[REG_MONTH]);
        const unsigned year = decode(bytes_[REG_YEAR]);
        if (date <= days_in_month(month, year)) {
            bytes_[REG_DATE] = encode(static_cast<std::uint8_t>(date));
        } else {
            bytes_[REG_DATE] = encode(1);
            if (month < 12) {
                bytes_[REG_MONTH] = encode(static_cast<std::uint8_t>(month + 1));
            } else {
                bytes_[REG_MONTH] = encode(1);
                bytes_[REG_YEAR] = encode(static_cast<std::uint8_t>(year >= 99 ? 0 : year + 1));
            }
        }
    }
    if (alarm_matches()) flags_c_ |= C_AF;
}

bool Rtc::time_valid() const {
    if (!(bytes_[REG_B] & B_BINARY)) {
        for (std::uint8_t reg :
             {REG_SECONDS, REG_MINUTES, REG_HOURS, REG_WEEKDAY, REG_DATE, REG_MONTH, REG_YEAR}) {
            const std::uint8_t v =
                reg == REG_HOURS ? without_bits(bytes_[reg], HOUR_PM) : bytes_[reg];
            if ((v & 0x0F) > 9 || (v >> 4) > 9) return false;
        }
    }
    if (bytes_[REG_B] & B_24_HOUR) {
        if (decode(bytes_[REG_HOURS]) > 23) return false;
    } else {
        const unsigned h = decode(without_bits(bytes_[REG_HOURS], HOUR_PM));
        if (h < 1 || h > 12) return false;
    }
    const unsigned month = decode(bytes_[REG_MONTH]);
    const unsigned year = decode(bytes_[REG_YEAR]);
    const unsigned date = decode(bytes_[REG_DATE]);
    const unsigned weekday = decode(bytes_[REG_WEEKDAY]);
    return decode(bytes_[REG_SECONDS]) < 60 && decode(bytes_[REG_MINUTES]) < 60 && year < 100 &&
           month >= 1 && month <= 12 && date >= 1 && date <= days_in_month(month, year) &&
           weekday >= 1 && weekday <= 7;
}

// Time, date and weekday (1 = Sunday) in the format register B selects.
void Rtc::write_time(std::int64_t seconds_since_1970) {
    const WallClockTime t = wall_clock_at(seconds_since_1970);
    bytes_[REG_SECONDS] = encode(static_cast<std::uint8_t>(t.second));
    bytes_[REG_MINUTES] = encode(static_cast<std::uint8_t>(t.minute));
    set_hour_24(static_cast<std::uint8_t>(t.hour));
    bytes_[REG_WEEKDAY] = encode(static_cast<std::uint8_t>(weekday_at(seconds_since_1970) + 1));
    bytes_[REG_DATE] = encode(static_cast<std::uint8_t>(t.day));
    bytes_[REG_MONTH] = encode(static_cast<std::uint8_t>(t.month));
    bytes_[REG_YEAR] = encode(static_cast<std::uint8_t>((t.year % 100 + 100) % 100));
}

std::uint8_t Rtc::decode(std::uint8_t value) const {
    return (bytes_[REG_B] & B_BINARY) ? value : static_cast<std::uint8_t>(from_bcd(value));
}

std::uint8_t Rtc::encode(std::uint8_t value) const {
    return (bytes_[REG_B] & B_BINARY) ? value : to_bcd(value);
}

std::uint8_t Rtc::hour_24() const {
    const std::uint8_t raw = bytes_[REG_HOURS];
    if (bytes_[REG_B] & B_24_HOUR) return decode(raw);
    unsigned hour = decode(without_bits(raw, HOUR_PM));
    if (hour == 12) hour = 0;
    if (raw & HOUR_PM) hour += 12;
    return static_cast<std::uint8_t>(hour);
}

void Rtc::set_hour_24(std::uint8_t hour) {
    if (bytes_[REG_B] & B_24_HOUR) {
        bytes_[REG_HOURS] = encode(hour);
        return;
    }
    const std::uint8_t twelve = hour % 12 == 0 ? 12 : hour % 12;
    bytes_[REG_HOURS] = static_cast<std::uint8_t>(encode(twelve) | (hour >= 12 ? HOUR_PM : 0));
}

bool Rtc::alarm_matches() const {
    const auto match = [this](std::uint8_t alarm, std::uint8_t time) {
        return (bytes_[alarm] & ALARM_ANY) == ALARM_ANY || bytes_[alarm] == bytes_[time];
    };
    return match(REG_SECONDS_ALARM, REG_SECONDS) && match(REG_MINUTES_ALARM, REG_MINUTES) &&
           match(REG_HOURS_ALARM, REG_HOURS);
}

// PF is set by every tap edge of the rate RS3-0 selects; sticky until C is read.
std::uint64_t Rtc::next_change_ns() const {
    if (!divider_running()) return NEVER;
    const std::uint64_t now = clock_.now();
    if (now >= oscillator_dies_ns_) return NEVER;
    std::uint64_t next = NEVER;
    // SET holds the updates; the divider chain runs on unseen.
    if (!(bytes_[REG_B] & B_SET)) {
        const std::uint64_t flag_rises = next_update_end_ns_ - UIP_LEAD_NS - UPDATE_NS;
        next = now < flag_rises ? flag_rises : next_update_end_ns_;
    }
    // Once the periodic flag is up (noted or not), it stays up until register C is read.
    const unsigned rate = bytes_[REG_A] & A_RATE_MASK;
    if (rate != 0 && !(flags_c_ & C_PF)) {
        const unsigned shift = periodic_shift(rate);
        const std::uint64_t edges = whole_ticks(periodic_checked_ns_, TIME_BASE_HZ) >> shift;
        if ((whole_ticks(now, TIME_BASE_HZ) >> shift) == edges) {
            // The first time whole_ticks reaches the next edge.
            const std::uint64_t ticks = (edges + 1) << shift;
            const std::uint64_t edge_ns =
                ticks / TIME_BASE_HZ * NS_PER_S +
                (ticks % TIME_BASE_HZ * NS_PER_S + TIME_BASE_HZ - 1) / TIME_BASE_HZ;
            next = std::min(next, edge_ns);
        }
    }
    // A change the oscillator does not live to make never comes.
    return next >= oscillator_dies_ns_ ? NEVER : next;
}

void Rtc::note_periodic_edges() {
    const std::uint64_t now = oscillator_now();
    const unsigned rate = bytes_[REG_A] & A_RATE_MASK;
    if (divider_running() && rate != 0) {
        const unsigned shift = periodic_shift(rate);
        const std::uint64_t before = whole_ticks(periodic_checked_ns_, TIME_BASE_HZ) >> shift;
        const std::uint64_t after = whole_ticks(now, TIME_BASE_HZ) >> shift;
        if (after > before) flags_c_ |= C_PF;
    }
    periodic_checked_ns_ = now;
}

void Rtc::install_ports(IoPorts& ports, MachineEvents& events) {
    ports.install(
        INDEX_PORT, INDEX_PORT, "real-time clock", [this](std::uint16_t) { return read_index(); },
        [this](std::uint16_t, std::uint8_t value) { write_index(value); });
    ports.install(
        DATA_PORT, DATA_PORT, "real-time clock", [this](std::uint16_t) { return read_data(); },
        [this, &events](std::uint16_t, std::uint8_t value) {
            write_data(value);
            events.cmos_write(clock_.now(), selected_register(), value);
        });
}

}  // namespace kerfly::sim
