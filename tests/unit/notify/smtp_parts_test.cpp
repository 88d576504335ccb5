#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "notify/smtp.hpp"

namespace korvane {
namespace {

using namespace mail_detail;
using List = std::vector<std::string>;

TEST(MailRecipients, TrailingCommasGoBlanksStay) {
  EXPECT_EQ(without_trailing_commas("a@x.test,b@y.test,,,"), "a@x.test,b@y.test");
  EXPECT_EQ(without_trailing_commas(",,,"), "");
  EXPECT_EQ(without_trailing_commas("a@x.test, "), "a@x.test, ");
}

TEST(MailRecipients, PlanSplitsGroupAndIndividualSends) {
  struct Case {
    const char* name;
    std::string to;
    std::string sequential;
    List group;
    List individual;
  };
  const std::vector<Case> cases = {
      {"none keeps everyone together", "a@x.test,5551@vtext.com", "none", {"a@x.test", "5551@vtext.com"}, {}},
      {"Verizon takes both gateway domains", "a@x.test,5551@vtext.com,5552@vzwpix.com", "Verizon",
       {"a@x.test"}, {"5551@vtext.com", "5552@vzwpix.com"}},
      {"the domain test is a case-sensitive substring", "5551@VTEXT.com,x@vtext.community", "Verizon",
       {"5551@VTEXT.com"}, {"x@vtext.community"}},
      {"all sends everyone alone", "a@x.test, b@y.test", "all", {}, {"a@x.test", " b@y.test"}},
      {"the choice is compared exactly", "5551@vtext.com", "ALL", {"5551@vtext.com"}, {}},
      {"only the first occurrence leaves the group", "5551@vtext.com,a@x.test,5551@vtext.com", "Verizon",
       {"a@x.test"}, {"5551@vtext.com", "5551@vtext.com"}},
      {"an empty list is one empty item", "", "none", {""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecipientPlan plan = plan_recipients(c.to, c.sequential);
    EXPECT_EQ(plan.group, c.group);
    EXPECT_EQ(plan.individual, c.individual);
  }
}

TEST(MailRecipients, EnvelopeUsesTheBareAddress) {
  EXPECT_EQ(bare_address("  chief@fire.test "), "chief@fire.test");
  EXPECT_EQ(bare_address("Chief Miller <chief@fire.test>"), "chief@fire.test");
  EXPECT_EQ(bare_address(" \"Miller, J\" < chief@fire.test > "), "chief@fire.test");
  EXPECT_EQ(bare_address("   "), "");
}

TEST(MailMessage, DateHeaderHasEnglishNamesAndNumericZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const std::string summer = internet_date(1714585510.7);  // 2024-05-01 17:45:10 UTC
  const std::string winter = internet_date(1704067200.0);  // 2024-01-01 00:00:00 UTC
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(summer, "Wed, 01 May 2024 13:45:10 -0400");
  EXPECT_EQ(winter, "Sun, 31 Dec 2023 19:00:00 -0500");
}

TEST(MailMessage, HeaderValuesStayOnOneLineAndAscii) {
  EXPECT_EQ(header_value("Engine 5"), "Engine 5");
  EXPECT_EQ(header_value("Engine 5\r\nBcc: all@x.test"), "Engine 5  Bcc: all@x.test");
  EXPECT_EQ(header_value("Süd"), "=?utf-8?b?U8O8ZA==?=");
  // Long text splits into words of at most 75 characters, never inside a
  // UTF-8 character.
  const std::string words = header_value(std::string(44, 'a') + "ü" + std::string(50, 'b'));
  EXPECT_EQ(words.find("=?utf-8?b?"), 0u);
  for (std::size_t start = 0; start < words.size();) {
    const std::size_t end = std::min(words.find(' ', start), words.size());
    EXPECT_LE(end - start, 75u);
    start = end + 1;
  }
  // The first word stops before the two bytes of "ü": 44 "a" exactly.
  EXPECT_EQ(words.substr(0, words.find(' ')),
            "=?utf-8?b?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?=");
}

}  // namespace
}  // namespace korvane
