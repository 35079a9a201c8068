#include "sim/machine/wall_clock.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace kerfly::sim {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::size_t TEXT_LENGTH = 19;

// Exactly `count` decimal digits at text[at]; the caller has checked the length.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Floor division, so that the second before 1970 is on 1969-12-31.
std::int64_t days_before(std::int64_t seconds) {
    const std::int64_t days = seconds / SECONDS_PER_DAY;
    return seconds % SECONDS_PER_DAY < 0 ? days - 1 : days;
}

std::chrono::sys_days day_at(std::int64_t seconds) {
    return std::chrono::sys_days{std::chrono::days{days_before(seconds)}};
}

}  // namespace

std::int64_t WallClockTime::seconds_since_midnight() const {
    return hour * 3600 + minute * 60 + second;
}

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

std::optional<WallClockTime> read_wall_clock(std::string_view text) {
    if (text.size() != TEXT_LENGTH || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < WALL_CLOCK_YEAR_MIN || *year > WALL_CLOCK_YEAR_MAX || *month < 1 || *month > 12 ||
        *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    return WallClockTime{*year, *month, *day, *hour, *minute, *second};
}

std::string wall_clock_text(const WallClockTime& time) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return text;
}

std::int64_t seconds_since_1970(const WallClockTime& time) {
    using namespace std::chrono;
    const sys_days date = std::chrono::year{time.year} /
                          std::chrono::month{static_cast<unsigned>(time.month)} /
                          std::chrono::day{static_cast<unsigned>(time.day)};
    return std::int64_t{date.time_since_epoch().count()} * SECONDS_PER_DAY +
           time.seconds_since_midnight();
}

WallClockTime wall_clock_at(std::int64_t seconds_since_1970) {
    const std::chrono::year_month_day date{day_at(seconds_since_1970)};
    const std::int64_t in_day =
        seconds_since_1970 - days_before(seconds_since_1970) * SECONDS_PER_DAY;
    return {static_cast<int>(date.year()),
            static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())),
            static_cast<int>(in_day / 3600),
            static_cast<int>(in_day / 60 % 60),
            static_cast<int>(in_day % 60)};
}

int weekday_at(std::int64_t seconds_since_1970) {
    return static_cast<int>(std::chrono::weekday{day_at(seconds_since_1970)}.c_encoding());
}

bool parse_wall_clock(std::string_view text, std::int64_t& seconds) {
    const auto time = read_wall_clock(text);
    if (!time) return false;
    seconds = seconds_since_1970(*time);
    return true;
}

}  // namespace kerfly::sim
