/*
 * Tests format_real and read_decimal. format_real prints a double as the shortest text that reads
 * back to the same value and keeps a fraction on whole numbers. read_decimal accepts plain or
 * exponent decimal text with blanks around it and gives nullopt for anything else.
 */
#include "core/number_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

TEST(FormatReal, ShortestRoundTripTextAlwaysWithAFraction) {
  struct Case {
    double value;
    const char* text;
  };
  // Very small and very large values switch to exponent form, as 1e-05 and 1e+16 show, and then
  // carry no added fraction.
  const Case cases[] = {
      {1000.3170731707318, "1000.3170731707318"},
      {2205.0, "2205.0"},
      {60.0, "60.0"},
      {0.02, "0.02"},
      {100000.0, "100000.0"},
      {0.0, "0.0"},
      {-12.5, "-12.5"},
      {1765860123.456789, "1765860123.456789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e16, "1e+16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_real(c.value), c.text);
    // Reading the text back with strtod must give the identical double.
    EXPECT_EQ(std::strtod(format_real(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(ReadDecimal, TakesWhatOtherMachinesWriteAndNothingElse) {
  // Empty or blank text, words, trailing units, infinities, NaN, an overflowing 1e999 and a
  // doubled sign all give nullopt.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1702559007.25", 1702559007.25},
      {" 1702559007.0 ", 1702559007.0},
      {"+12", 12.0},
      {"-0.5", -0.5},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"ten", std::nullopt},
      {"12 s", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(read_decimal(text), value) << "'" << text << "'";
}

}  // namespace
}  // namespace korvane
