/*
 * Converts between calendar fields, text and one signed count of seconds since 1970-01-01
 * 00:00:00, with no time zone attached. Parse and LocalNow both go through FromCivil, which
 * rejects impossible dates and times. The accessors split the count back into days and a
 * remainder, rounding down so that moments before 1970 work too.
 */
#include "automation/date_time.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvalo::automation {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
}

std::chrono::year_month_day CivilFromDays(int64_t days) {
  using namespace std::chrono;
  return year_month_day(sys_days(std::chrono::days(days)));
}

// C++ division truncates toward zero, so this subtracts 1 when the signs differ and a remainder is
// left. FloorDiv(-1, 86400) is 0 - 1 = -1; the hour is then (-1 + 86400) / 3600 = 23, on
// 1969-12-31.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view text, size_t& pos, size_t width, int& out) {
  // On failure pos and out stay unchanged.
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<DateTime> DateTime::FromCivil(int year, int month, int day, int hour, int minute, int second) {
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                  std::chrono::day(unsigned(day))};
  // The range tests look at the raw ints because chrono's month and day need not keep values above
  // 255, so 257 could pass as 1; ok() then catches days such as February 30.
  if (month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok()) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return DateTime(DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second);
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day)) {
    return std::nullopt;
  }
  // The time is optional, and so are its seconds and their fraction: "2024-03-05",
  // "2024-03-05T14:30" and "2024-03-05 14:30:07.250" are accepted. A separator with nothing after
  // it is not.
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (pos < text.size()) {
      if (!Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size()) {
        if (!Expect(text, pos, '.') || pos == text.size()) return std::nullopt;
        // Fraction digits are checked but dropped, so 07.250 counts as 7 seconds.
        for (; pos < text.size(); ++pos) {
          if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
        }
      }
    }
  }
  return FromCivil(year, month, day, hour, minute, second);
}

DateTime DateTime::LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0. A leap second of 60 is lowered to 59, since
  // FromCivil would return nullopt for it and the dereference needs a value.
  return *FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec > 59 ? 59 : local.tm_sec);
}

int DateTime::year() const { return int(CivilFromDays(FloorDiv(seconds_, kSecondsPerDay)).year()); }
int DateTime::month() const { return int(unsigned(CivilFromDays(FloorDiv(seconds_, kSecondsPerDay)).month())); }
int DateTime::day() const { return int(unsigned(CivilFromDays(FloorDiv(seconds_, kSecondsPerDay)).day())); }
int DateTime::hour() const { return int((seconds_ - FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay) / 3600); }
int DateTime::minute() const {
  return int((seconds_ - FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay) % 3600 / 60);
}
int DateTime::second() const { return int((seconds_ - FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay) % 60); }

std::string DateTime::ToText() const {
  char buffer[32];
  // Zero padding gives the fixed widths Parse expects, for years 0 to 9999.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year(), month(), day(), hour(), minute(),
                second());
  return buffer;
}

}  // namespace corvalo::automation
