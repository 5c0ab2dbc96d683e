// A date and time of day on the server's local wall clock, to the second.
//
// The chat stores local dates ("the server's current date and time"), so this
// type holds civil fields with no time zone. Its text form, used in SQL
// values and wherever a date is turned into text, is "YYYY-MM-DD HH:MM:SS".
#ifndef CORVALO_AUTOMATION_DATE_TIME_H_
#define CORVALO_AUTOMATION_DATE_TIME_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::automation {

class DateTime {
 public:
  // 1970-01-01 00:00:00.
  constexpr DateTime() = default;

  // Fails (returns nullopt) for fields out of range, such as February 30.
  static std::optional<DateTime> FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

  // Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM" and "YYYY-MM-DD HH:MM:SS", with
  // "T" allowed in place of the blank and a fraction of a second ignored.
  // Anything else, including surrounding text, gives nullopt.
  static std::optional<DateTime> Parse(std::string_view text);

  // The local time of the system clock now.
  static DateTime LocalNow();

  // Seconds since 1970-01-01 00:00:00 on the same local clock.
  static constexpr DateTime FromSeconds(int64_t seconds) { return DateTime(seconds); }
  constexpr int64_t seconds() const { return seconds_; }

  int year() const;
  int month() const;
  int day() const;
  int hour() const;
  int minute() const;
  int second() const;

  DateTime AddSeconds(int64_t seconds) const { return DateTime(seconds_ + seconds); }

  // "YYYY-MM-DD HH:MM:SS".
  std::string ToText() const;

  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  constexpr explicit DateTime(int64_t seconds) : seconds_(seconds) {}
  int64_t seconds_ = 0;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_DATE_TIME_H_
