/*
 * Checks that split_lines ends lines at \n, \r\n and a lone \r, gives no line for empty text, adds
 * no empty line after a final ending, and keeps empty lines between endings.
 */
#include "core/text_lines.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace korvane {
namespace {

TEST(SplitLines, EveryLineEndOfEverySystemAndNoLineForNothing) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("\n\r\n"), (Lines{"", ""}));
  EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
}

}  // namespace
}  // namespace korvane
