// A fixed local time zone for tests of texts that show local time, and
// moments given as local wall-clock times in it.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace korvane::test_support {

// US Eastern with its daylight-saving rules, so that a text built from UTC
// instead of local time shows.
inline constexpr const char* EASTERN = "EST5EDT,M3.2.0,M11.1.0";

// Sets the process's time zone for one test, then restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone = EASTERN) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Seconds since the epoch of a local wall-clock time, plus `fraction`.
inline double local_moment(int year, int month, int day, int hour, int minute, int second,
                           double fraction = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<double>(::mktime(&local)) + fraction;
}

}  // namespace korvane::test_support
