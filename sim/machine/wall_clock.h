// Wall-clock time as a description writes it, "YYYY-MM-DD HH:MM:SS", and as a count of
// seconds since 1970-01-01 00:00:00. Gregorian calendar, no time zone, no leap seconds:
// the machine's clock is whatever the description says, never the host's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kerfly::sim {

// The RTC's two-digit year and its century byte hold 1970-2099 without ambiguity.
constexpr int WALL_CLOCK_YEAR_MIN = 1970;
constexpr int WALL_CLOCK_YEAR_MAX = 2099;

struct WallClockTime {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    std::int64_t seconds_since_midnight() const;
    friend bool operator==(const WallClockTime&, const WallClockTime&) = default;
};

bool leap_year(int year);
int days_in_month(int year, int month);

// "YYYY-MM-DD HH:MM:SS" (a 'T' between date and time also accepted). Empty when the
// form is wrong, the date is not in the calendar or the year is outside 1970-2099.
std::optional<WallClockTime> read_wall_clock(std::string_view text);
// The form read_wall_clock reads, with a space between date and time.
std::string wall_clock_text(const WallClockTime& time);

std::int64_t seconds_since_1970(const WallClockTime& time);
// Negative counts are before 1970; the year is not limited to 1970-2099.
WallClockTime wall_clock_at(std::int64_t seconds_since_1970);
// 0 = Sunday ... 6 = Saturday.
int weekday_at(std::int64_t seconds_since_1970);

// read_wall_clock and seconds_since_1970 in one; false leaves `seconds` as it was.
bool parse_wall_clock(std::string_view text, std::int64_t& seconds);

}  // namespace kerfly::sim
