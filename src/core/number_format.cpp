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

// Optional sign, then decimal digits (and for reals a fraction and exponent),
// blanks around them allowed.
template <class Number>
std::optional<Number> read_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\v\f") + 1 - first);
  const std::string_view unsigned_text = text.substr(text.starts_with('+') || text.starts_with('-') ? 1 : 0);
  // from_chars would also take "inf" and "nan", which are not decimal numbers.
  if (unsigned_text.empty() || (unsigned_text[0] != '.' && (unsigned_text[0] < '0' || unsigned_text[0] > '9'))) {
    return std::nullopt;
  }
  if (text.starts_with('+')) text = unsigned_text;  // from_chars takes no "+"
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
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

std::optional<double> read_decimal(std::string_view text) { return read_number<double>(text); }

std::optional<long long> read_whole(std::string_view text) { return read_number<long long>(text); }

}  // namespace korvane
