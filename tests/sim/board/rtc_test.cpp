#include "sim/board/rtc.h"

#include <gtest/gtest.h>

#include <array>

#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

constexpr std::uint8_t SECONDS = 0x00, MINUTES = 0x02, HOURS = 0x04, WEEKDAY = 0x06, DATE = 0x07,
                       MONTH = 0x08, YEAR = 0x09, REG_A = 0x0A, REG_B = 0x0B, REG_C = 0x0C,
                       REG_D = 0x0D;
constexpr std::uint8_t UIP = 0x80;
constexpr std::uint64_t UIP_WINDOW_NS = 2228 * NS_PER_US;

MachineConfig config_with(RtcCondition condition,
                          const std::string& start = "2026-12-16 08:00:00") {
    MachineConfig config;
    config.rtc = condition;
    config.rtc_start = start;
    config.time_limit_s = 400 * 86400;
    return config;
}

// Through the ports, as a program does it (each access costs an I/O cycle).
std::uint8_t cmos(Machine& m, std::uint8_t index) {
    m.out8(0x70, index);
    return m.in8(0x71);
}

void set_cmos(Machine& m, std::uint8_t index, std::uint8_t value) {
    m.out8(0x70, index);
    m.out8(0x71, value);
}

// Straight at the chip, so the virtual time stays exactly where a test put it.
std::uint8_t peek(Machine& m, std::uint8_t index) {
    m.rtc().write_index(index);
    return m.rtc().read_data();
}

void advance_to(Machine& m, std::uint64_t t_ns) {
    m.clock().advance(t_ns - m.now());
}

struct Calendar {
    std::uint8_t year, month, date, weekday, hours, minutes, seconds;
    bool operator==(const Calendar&) const = default;
};

Calendar calendar(Machine& m) {
    return {peek(m, YEAR),  peek(m, MONTH),   peek(m, DATE),   peek(m, WEEKDAY),
            peek(m, HOURS), peek(m, MINUTES), peek(m, SECONDS)};
}

void PrintTo(const Calendar& c, std::ostream* os) {
    char text[64];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X wd %X %02X:%02X:%02X", c.year, c.month, c.date,
                  c.weekday, c.hours, c.minutes, c.seconds);
    *os << text;
}

struct ElapsedCase {
    const char* start;
    std::uint64_t seconds;
    Calendar expected;  // BCD, weekday 1 = Sunday
};

class RtcElapsed : public testing::TestWithParam<ElapsedCase> {};

TEST_P(RtcElapsed, shows_start_plus_whole_virtual_seconds_in_bcd) {
    const ElapsedCase& c = GetParam();
    Machine m(config_with(RtcCondition::running, c.start));
    advance_to(m, c.seconds * NS_PER_S);
    EXPECT_EQ(calendar(m), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, RtcElapsed,
    testing::Values(
        ElapsedCase{"2026-12-16 08:00:00", 0, {0x26, 0x12, 0x16, 4, 0x08, 0x00, 0x00}},
        ElapsedCase{"2026-12-16 08:00:00", 3661, {0x26, 0x12, 0x16, 4, 0x09, 0x01, 0x01}},
        ElapsedCase{
            "2026-12-16T08:00:00", 40 * 86400 + 59, {0x27, 0x01, 0x25, 2, 0x08, 0x00, 0x59}},
        ElapsedCase{"1999-12-31 23:59:59", 1, {0x00, 0x01, 0x01, 7, 0x00, 0x00, 0x00}},
        ElapsedCase{"2028-02-28 23:59:58", 2, {0x28, 0x02, 0x29, 3, 0x00, 0x00, 0x00}},
        ElapsedCase{"2027-02-28 12:00:00", 43200, {0x27, 0x03, 0x01, 2, 0x00, 0x00, 0x00}}));

// The chip counts one update at a time; a long jump must land where single steps do.
TEST(Rtc, one_long_jump_and_second_by_second_updates_agree) {
    Machine stepped(config_with(RtcCondition::running, "2027-12-31 23:58:30"));
    Machine jumped(config_with(RtcCondition::running, "2027-12-31 23:58:30"));
    for (std::uint64_t s = 1; s <= 200; ++s) {
        advance_to(stepped, s * NS_PER_S);
        (void)peek(stepped, SECONDS);
    }
    advance_to(jumped, 200 * NS_PER_S);
    EXPECT_EQ(calendar(stepped), calendar(jumped));
    EXPECT_EQ(calendar(jumped), (Calendar{0x28, 0x01, 0x01, 7, 0x00, 0x01, 0x50}));
}

TEST(Rtc, uip_is_set_from_2228_us_before_each_whole_second_until_the_update_ends) {
    Machine m(config_with(RtcCondition::running));
    for (std::uint64_t k = 1; k <= 3; ++k) {
        const std::uint64_t update_end = k * NS_PER_S;
        advance_to(m, update_end - UIP_WINDOW_NS - 1);
        EXPECT_EQ(peek(m, REG_A) & UIP, 0) << "second " << k;
        advance_to(m, update_end - UIP_WINDOW_NS);
        EXPECT_EQ(peek(m, REG_A) & UIP, UIP) << "second " << k;
        advance_to(m, update_end - 1);
        EXPECT_EQ(peek(m, REG_A) & UIP, UIP) << "second " << k;
        EXPECT_EQ(peek(m, SECONDS), k - 1) << "old second until the update ends";
        advance_to(m, update_end);
        EXPECT_EQ(peek(m, REG_A), 0x26) << "second " << k;
        EXPECT_EQ(peek(m, SECONDS), k);
    }
}

TEST(Rtc, set_bit_inhibits_updates_clears_uip_and_resumes_from_the_time_written) {
    Machine m(config_with(RtcCondition::running));
    advance_to(m, NS_PER_S - 1000 * NS_PER_US);
    ASSERT_EQ(peek(m, REG_A) & UIP, UIP);
    set_cmos(m, REG_B, 0x82);
    EXPECT_EQ(cmos(m, REG_A) & UIP, 0) << "SET clears UIP at once";
    set_cmos(m, SECONDS, 0x30);
    set_cmos(m, MINUTES, 0x15);
    advance_to(m, 5 * NS_PER_S + 500 * NS_PER_MS);
    EXPECT_EQ(cmos(m, REG_A) & UIP, 0);
    EXPECT_EQ(cmos(m, SECONDS), 0x30) << "no update while SET";
    set_cmos(m, REG_B, 0x02);
    EXPECT_EQ(cmos(m, SECONDS), 0x30);
    advance_to(m, 6 * NS_PER_S - UIP_WINDOW_NS);
    EXPECT_EQ(peek(m, REG_A) & UIP, UIP);
    advance_to(m, 6 * NS_PER_S);
    EXPECT_EQ(peek(m, SECONDS), 0x31);
    EXPECT_EQ(peek(m, MINUTES), 0x15);
}

TEST(Rtc, divider_held_in_reset_stops_the_clock_until_half_a_second_after_release) {
    Machine m(config_with(RtcCondition::running));
    set_cmos(m, REG_A, 0x66);
    advance_to(m, 3 * NS_PER_S + 100 * NS_PER_MS);
    EXPECT_EQ(cmos(m, SECONDS), 0x00);
    EXPECT_EQ(cmos(m, REG_A), 0x66) << "no UIP while the divider is held";
    m.rtc().write_index(REG_A);
    m.rtc().write_data(0x26);
    const std::uint64_t released = m.now();
    const std::uint64_t first_update_end = released + 500 * NS_PER_MS + 1984 * NS_PER_US;
    advance_to(m, first_update_end - 1);
    EXPECT_EQ(peek(m, SECONDS), 0x00);
    EXPECT_EQ(peek(m, REG_A) & UIP, UIP);
    advance_to(m, first_update_end);
    EXPECT_EQ(peek(m, SECONDS), 0x01);
    advance_to(m, first_update_end + NS_PER_S);
    EXPECT_EQ(peek(m, SECONDS), 0x02);
}

TEST(Rtc, binary_and_12_hour_modes_are_kept_by_the_updates) {
    Machine m(config_with(RtcCondition::running));
    set_cmos(m, REG_B, 0x84);       // SET, binary, 12-hour
    set_cmos(m, HOURS, 0x80 | 11);  // 11 PM
    set_cmos(m, MINUTES, 59);
    set_cmos(m, SECONDS, 58);
    set_cmos(m, DATE, 31);
    set_cmos(m, MONTH, 12);
    set_cmos(m, YEAR, 99);
    set_cmos(m, WEEKDAY, 7);
    set_cmos(m, REG_B, 0x04);
    advance_to(m, 1 * NS_PER_S);
    EXPECT_EQ(calendar(m), (Calendar{99, 12, 31, 7, 0x80 | 11, 59, 59}));
    advance_to(m, 2 * NS_PER_S);
    EXPECT_EQ(calendar(m), (Calendar{0, 1, 1, 1, 12, 0, 0})) << "12 AM of the next year";
    advance_to(m, 2 * NS_PER_S + 13 * 3600 * NS_PER_S);
    EXPECT_EQ(peek(m, HOURS), 0x80 | 1) << "1 PM";
}

TEST(Rtc, register_c_reports_the_update_and_clears_when_read) {
    Machine m(config_with(RtcCondition::running));
    EXPECT_EQ(cmos(m, REG_C) & 0x10, 0);
    advance_to(m, NS_PER_S);
    EXPECT_EQ(peek(m, REG_C) & 0x10, 0x10);
    EXPECT_EQ(peek(m, REG_C) & 0x10, 0);
    EXPECT_EQ(peek(m, REG_D), 0x80);
}

// A dead oscillator freezes the chip where it was: in an update (UIP stays set) or
// between updates (UIP stays clear, and no divider setting brings the time back).
TEST(Rtc, dead_oscillator_keeps_uip_as_it_stopped_and_the_time_still_but_keeps_ram) {
    const struct {
        RtcCondition condition;
        std::uint8_t uip;
    } cases[] = {{RtcCondition::stopped, UIP}, {RtcCondition::halted, 0}};
    for (const auto& c : cases) {
        Machine m(config_with(c.condition));
        set_cmos(m, 0x40, 0x5A);
        set_cmos(m, REG_A, 0x26);  // the running divider and rate, written again
        for (std::uint64_t t : {std::uint64_t{0}, 500 * NS_PER_MS, 3 * NS_PER_S, 10 * NS_PER_S}) {
            advance_to(m, t + 1000);
            EXPECT_EQ(cmos(m, REG_A) & UIP, c.uip);
            advance_to(m, t + NS_PER_S - 1000);  // inside a running clock's update
            EXPECT_EQ(cmos(m, REG_A) & UIP, c.uip);
        }
        EXPECT_EQ(cmos(m, SECONDS), 0x00);
        EXPECT_EQ(cmos(m, HOURS), 0x08);
        EXPECT_EQ(cmos(m, REG_C) & 0x10, 0);  // no update ever ended
        EXPECT_EQ(cmos(m, 0x40), 0x5A);
    }
}

// An oscillator that dies mid-run freezes the chip in the phase it had: the flag stays
// set if an update was under way, clear otherwise, and the time stays as it read.
TEST(Rtc, oscillator_dying_mid_run_freezes_the_update_flag_and_the_time_where_they_were) {
    const struct {
        std::uint64_t dies_ms;
        std::uint8_t uip;
    } cases[] = {{2500, 0}, {2999, UIP}};  // the update ending at 3 s starts at 2997.772 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dies_ms);
        MachineConfig config = config_with(RtcCondition::running);
        config.rtc_stops_after_ms = c.dies_ms;
        Machine m(config);
        set_cmos(m, 0x40, 0x5A);
        advance_to(m, 1500 * NS_PER_MS);
        EXPECT_EQ(peek(m, SECONDS), 0x01);
        advance_to(m, c.dies_ms * NS_PER_MS + 1);
        peek(m, REG_C);  // clears what the running chip flagged
        for (std::uint64_t t : {3 * NS_PER_S, 3 * NS_PER_S + 600 * NS_PER_MS, 60 * NS_PER_S}) {
            advance_to(m, t);
            EXPECT_EQ(peek(m, REG_A) & UIP, c.uip) << t;
            EXPECT_EQ(peek(m, SECONDS), 0x02) << t;
        }
        EXPECT_EQ(peek(m, REG_C), 0) << "no update, alarm or periodic flag since";
        EXPECT_EQ(cmos(m, 0x40), 0x5A);
    }
}

TEST(Rtc, absent_chip_reads_ff_and_ignores_writes_while_the_nmi_bit_still_works) {
    Machine m(config_with(RtcCondition::absent));
    set_cmos(m, 0x40, 0x5A);
    EXPECT_EQ(cmos(m, 0x40), 0xFF);
    EXPECT_EQ(cmos(m, REG_A), 0xFF);
    m.out8(0x70, 0x8A);
    EXPECT_FALSE(m.nmi_enabled());
    EXPECT_EQ(m.in8(0x70), 0x8A);
    m.out8(0x70, 0x0A);
    EXPECT_TRUE(m.nmi_enabled());
}

TEST(Rtc, index_port_reads_back_and_bit_7_masks_nmi) {
    Machine m(config_with(RtcCondition::running));
    EXPECT_TRUE(m.nmi_enabled());
    m.out8(0x70, 0x8F);
    EXPECT_FALSE(m.nmi_enabled());
    EXPECT_EQ(m.in8(0x70), 0x8F);
    EXPECT_EQ(m.rtc().selected_register(), 0x0F);
    m.out8(0x71, 0x01);
    EXPECT_EQ(cmos(m, 0x0F), 0x01) << "bit 7 does not change the register selected";
    EXPECT_TRUE(m.nmi_enabled());
}

TEST(Rtc, ram_keeps_every_byte_written) {
    Machine m(config_with(RtcCondition::running));
    for (unsigned i = 0x0E; i < 0x80; ++i)
        set_cmos(m, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0xA5));
    for (unsigned i = 0x0E; i < 0x80; ++i) {
        EXPECT_EQ(cmos(m, static_cast<std::uint8_t>(i)), i ^ 0xA5) << "index " << i;
    }
}

TEST(Rtc, power_on_contents_are_an_at_bios_setup_with_a_valid_checksum) {
    Machine m(config_with(RtcCondition::running));
    const auto bytes = m.rtc().cmos_bytes();
    EXPECT_EQ(bytes[REG_A], 0x26);
    EXPECT_EQ(bytes[REG_B], 0x02);
    EXPECT_EQ(bytes[REG_D], 0x80);
    EXPECT_EQ(bytes[0x0F], 0x00);
    EXPECT_EQ(bytes[0x32], 0x20);
    EXPECT_EQ(bytes[0x15] | bytes[0x16] << 8, 640);
    EXPECT_EQ(bytes[0x17] | bytes[0x18] << 8, 15360);
    unsigned sum = 0;
    for (unsigned i = 0x10; i <= 0x2D; ++i) sum += bytes[i];
    EXPECT_EQ(bytes[0x2E] << 8 | bytes[0x2F], sum);
}

TEST(Rtc, saved_ram_and_control_registers_restore_while_the_time_comes_from_the_start) {
    Machine first(config_with(RtcCondition::running));
    set_cmos(first, 0x2E, 0xDE);
    set_cmos(first, 0x7F, 0x42);
    set_cmos(first, REG_B, 0x06);  // binary from now on
    advance_to(first, 100 * NS_PER_S);
    const auto saved = first.rtc().cmos_bytes();

    Machine second(config_with(RtcCondition::running, "2026-12-16 08:00:00"));
    second.rtc().load_cmos(saved);
    EXPECT_EQ(peek(second, 0x2E), 0xDE);
    EXPECT_EQ(peek(second, 0x7F), 0x42);
    EXPECT_EQ(peek(second, REG_B), 0x06);
    EXPECT_EQ(calendar(second), (Calendar{26, 12, 16, 4, 8, 0, 0})) << "binary, from the start";
}

TEST(Rtc, wall_clock_text_is_parsed_strictly) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", true, 0},
        {"2026-12-16 08:00:00", true, 1797408000},
        {"2026-12-16T08:00:00", true, 1797408000},
        {"2000-02-29 23:59:59", true, 951868799},
        {"2026-02-29 00:00:00", false, 0},
        {"2026-13-01 00:00:00", false, 0},
        {"2026-12-16 24:00:00", false, 0},
        {"2026-12-16 08:60:00", false, 0},
        {"2026-12-16 08:00", false, 0},
        {"2026/12/16 08:00:00", false, 0},
        {"2026-12-16 08:00:0x", false, 0},
        {"1969-12-31 23:59:59", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(parse_wall_clock(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
}  // namespace kerfly::sim
