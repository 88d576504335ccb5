/*
 * Reads the system clock as fractional epoch seconds and formats such instants as local time with
 * strftime.
 */
#include "core/clock.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

namespace korvane {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string local_time_text(double epoch_seconds, const char* pattern) {
  // Flooring drops the fraction, so 12.9 formats as second 12, and -0.5 as second -1.
  const auto whole = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  localtime_r(&whole, &local);
  char text[128];
  // strftime returns 0 when the text would not fit in 128 bytes, giving an empty string.
  const std::size_t length = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, length);
}

std::string display_time(double epoch_seconds) {
  return local_time_text(epoch_seconds, "%H:%M:%S on %m/%d/%y");
}

std::string display_time_now() { return display_time(now_seconds()); }

}  // namespace korvane
