#include "tones/tone_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// A tone file written by a program for a large area: tens of thousands of
// sections, CR LF line ends, every seventh section repeated at the end in
// reverse order and with trailing blanks, and an indented line that is no
// section line.
TEST(RepeatedSectionLines, AHugeFileReportsEachRepeatOnceInOrderOfFirstOccurrence) {
  constexpr int SECTIONS = 30000;
  std::string text;
  std::vector<std::string> expected;
  for (int n = 0; n < SECTIONS; ++n) {
    text += "[Tone" + std::to_string(n) + "]\r\ndescription = Station " + std::to_string(n) + "\r\n";
    if (n % 7 == 0) expected.push_back("[Tone" + std::to_string(n) + "]");
  }
  text += " [Tone1]\r\n";
  for (int n = SECTIONS - 1; n >= 0; --n) {
    if (n % 7 == 0) text += "[Tone" + std::to_string(n) + "] \t\r\n";
  }
  EXPECT_EQ(repeated_section_lines(text), expected);
}

}  // namespace
}  // namespace korvane
