/*
 * Tests quoted_text. It wraps text in single quotes, or in double quotes when the text holds a
 * single quote but no double quote. It escapes backslashes and control characters, and escapes the
 * single quote when both kinds appear. Non-ASCII letters pass unchanged, and quoted_list joins
 * quoted texts within brackets.
 */
#include "core/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

TEST(QuotedText, MatchesHowTheLogShowsTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Engine 5", "'Engine 5'"},
      {"", "''"},
      {"Medic's 7", "\"Medic's 7\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"both\"", "'it\\'s \"both\"'"},
      {"C:\\audio", "'C:\\\\audio'"},
      {"two\nlines\tand\r\x01", "'two\\nlines\\tand\\r\\x01'"},
      {"Löschzug Süd", "'Löschzug Süd'"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(quoted_text(text), shown) << text;
}

TEST(QuotedText, ListsShowEachTextQuoted) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"Engine 5\t1702559007.0\t0", "Medic's 7"}),
            "['Engine 5\\t1702559007.0\\t0', \"Medic's 7\"]");
}

}  // namespace
}  // namespace korvane
