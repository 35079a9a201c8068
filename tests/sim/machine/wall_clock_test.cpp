// Wall-clock text, its seconds since 1970 and the calendar behind both.
#include "sim/machine/wall_clock.h"

#include <gtest/gtest.h>

namespace kerfly::sim {
namespace {

TEST(WallClock, text_seconds_and_fields_agree_across_the_range) {
    const struct {
        const char* text;
        std::int64_t seconds;
        int weekday;  // 0 = Sunday
    } cases[] = {
        {"1970-01-01 00:00:00", 0, 4},          {"1980-01-01 00:00:00", 315532800, 2},
        {"2000-02-29 23:59:59", 951868799, 2},  {"2024-02-29 12:34:56", 1709210096, 4},
        {"2099-12-31 23:59:59", 4102444799, 4},
    };
    for (const auto& c : cases) {
        const auto time = read_wall_clock(c.text);
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(seconds_since_1970(*time), c.seconds) << c.text;
        EXPECT_EQ(wall_clock_at(c.seconds), *time) << c.text;
        EXPECT_EQ(wall_clock_text(*time), c.text);
        EXPECT_EQ(weekday_at(c.seconds), c.weekday) << c.text;
    }
}

TEST(WallClock, a_second_before_1970_falls_on_the_day_before) {
    EXPECT_EQ(wall_clock_at(-1), (WallClockTime{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(weekday_at(-1), 3);
    EXPECT_EQ(wall_clock_at(-86400), (WallClockTime{1969, 12, 31, 0, 0, 0}));
}

TEST(WallClock, refuses_dates_outside_the_calendar_and_the_range) {
    for (const char* text :
         {"2023-02-29 00:00:00", "2100-02-29 00:00:00", "2024-04-31 00:00:00",
          "2024-00-10 00:00:00", "2024-01-00 00:00:00", "1969-12-31 23:59:59",
          "2100-01-01 00:00:00", "2024-01-01x00:00:00", "2024-01-01 00:00:00 "}) {
        EXPECT_FALSE(read_wall_clock(text)) << text;
    }
    EXPECT_TRUE(read_wall_clock("2024-01-01T00:00:00"));
}

TEST(WallClock, february_follows_the_gregorian_leap_rule) {
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(2023, 2), 28);
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2024, 4), 30);
    EXPECT_EQ(days_in_month(2024, 12), 31);
}

TEST(WallClock, seconds_since_midnight_ignore_the_date) {
    EXPECT_EQ((WallClockTime{2026, 12, 16, 8, 30, 15}.seconds_since_midnight()), 30615);
}

}  // namespace
}  // namespace kerfly::sim
