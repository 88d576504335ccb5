#include "core/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvane {

namespace {

std::string shortest(double value, std::chars_format format) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, format);
  return std::string(text, result.ptr);
}

}  // namespace

// Plain decimals for exponents -4..15, scientific outside, like the usual
// "repr" of a double; the digits are always the shortest round-trip ones.
std::string format_real(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const std::string scientific = shortest(value, std::chars_format::scientific);
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  if (exponent < -4 || exponent >= 16) return scientific;
  std::string fixed = shortest(value, std::chars_format::fixed);
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

}  // namespace korvane
