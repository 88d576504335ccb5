/*
 * Unit tests for the mail helpers in mail_detail. They cover trimming commas off the end of a
 * recipient list and reading a comma-separated list into usable recipients plus refusal log lines.
 * They also cover splitting recipients into one group send and individual sends by a named sending
 * order, checking the envelope sender, cleaning an attachment file name and formatting the Date
 * header. The plan table feeds read_recipients' usable items into plan_recipients, so it exercises
 * both steps together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/errors.hpp"
#include "local_time_zone.hpp"
#include "notify/smtp.hpp"

namespace korvane {
namespace {

using namespace mail_detail;
using List = std::vector<std::string>;

// Only commas at the very end go; a blank after the last comma keeps that comma, and a list of
// nothing but commas becomes empty.
TEST(MailRecipients, TrailingCommasGoBlanksStay) {
  EXPECT_EQ(without_trailing_commas("a@x.test,b@y.test,,,"), "a@x.test,b@y.test");
  EXPECT_EQ(without_trailing_commas(",,,"), "");
  EXPECT_EQ(without_trailing_commas("a@x.test, "), "a@x.test, ");
}

// The items as written, for comparing plans with a table.
List written(const std::vector<Recipient>& recipients) {
  List items;
  for (const auto& recipient : recipients) items.push_back(recipient.written);
  return items;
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
      {"all sends everyone alone, blanks trimmed", "a@x.test, b@y.test", "all", {}, {"a@x.test", "b@y.test"}},
      {"the choice is compared exactly", "5551@vtext.com", "ALL", {"5551@vtext.com"}, {}},
      {"only the first occurrence leaves the group", "5551@vtext.com,a@x.test,5551@vtext.com", "Verizon",
       {"a@x.test"}, {"5551@vtext.com", "5551@vtext.com"}},
      {"display names stay as written", "Pager <5551@vtext.com>, Chief <c@x.test>", "Verizon",
       {"Chief <c@x.test>"}, {"Pager <5551@vtext.com>"}},
      {"an empty list has nobody", "", "all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the usable items reach the plan, so a refused item is in neither send.
    const RecipientPlan plan =
        plan_recipients(read_recipients(c.to, "the list").usable, sending_order_named(c.sequential));
    EXPECT_EQ(written(plan.group), c.group);
    EXPECT_EQ(written(plan.individual), c.individual);
  }
}

// Each item that is not one address gets one log line naming the list; the
// others keep their order, and blank items vanish without a word.
TEST(MailRecipients, ItemsThatAreNotOneAddressAreLeftOutWithOneLine) {
  // A comma inside the quoted display name must not split the item, while the empty item between
  // the two commas is dropped silently. The result is two usable recipients and three refusals.
  const RecipientList list = read_recipients(
      " a@x.test ,, x@y.test\r\nRCPT TO:<evil@z.test>,\"Miller, J\" <j@x.test>,b@y.test c@z.test,nobody",
      "mp3_emails of Engine 5");
  EXPECT_EQ(written(list.usable), (List{"a@x.test", "\"Miller, J\" <j@x.test>"}));
  ASSERT_EQ(list.usable.size(), 2u);
  EXPECT_EQ(list.usable[1].address.address, "j@x.test");
  EXPECT_EQ(list.usable[1].address.display_name, "Miller, J");
  // The raw string keeps the backslashes, so the logged item shows the line break escaped and the
  // log line itself holds no CR or LF.
  EXPECT_EQ(list.refusals,
            (List{R"(Email recipient "x@y.test\r\nRCPT TO:<evil@z.test>" in mp3_emails of Engine 5 left out: )"
                  "it holds a line break or another control character",
                  "Email recipient \"b@y.test c@z.test\" in mp3_emails of Engine 5 left out: "
                  "it holds more than one address",
                  "Email recipient \"nobody\" in mp3_emails of Engine 5 left out: it is not an e-mail address"}));
}

TEST(MailEnvelope, SenderIsOneBareAddress) {
  EXPECT_EQ(envelope_sender("monitor@korvane.test"), "<monitor@korvane.test>");
  EXPECT_EQ(envelope_sender(" monitor@korvane.test\r\n"), "<monitor@korvane.test>");
  EXPECT_EQ(envelope_sender(""), "<>");  // the null sender, as before
  // Refused in turn: a line break, a display name, an address already in angle brackets, two
  // addresses, and a word with no @. Accepted input is trimmed and then wrapped in brackets.
  for (const std::string refused : {"monitor@korvane.test\r\nRCPT TO:<evil@z.test>", "Monitor <monitor@korvane.test>",
                                    "<monitor@korvane.test>", "monitor@korvane.test evil@z.test", "monitor"}) {
    SCOPED_TRACE(refused);
    try {
      envelope_sender(refused);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(), ::testing::HasSubstr("envelope sender (email_user)"));
      // The failure text must not carry the refused line break into a log.
      EXPECT_EQ(std::string(failure.what()).find_first_of("\r\n"), std::string::npos);
    }
  }
}

TEST(MailMessage, AttachmentNameHasNoLineBreak) {
  EXPECT_EQ(attachment_file_name("./audio/Engine_5_2024_05_01.mp3"), "Engine_5_2024_05_01.mp3");
  EXPECT_EQ(attachment_file_name("./audio/Zürich \"Süd\".mp3"), "Zürich \"Süd\".mp3");
  // Only the part after the last slash is kept. Non-ASCII letters and quotes survive, while CR,
  // LF, tab and DEL each become one underscore: "\r\n" gives "__" and "\t\x7f" gives "__".
  EXPECT_EQ(attachment_file_name("./audio/a\r\nX-Injected: 1\t\x7f.mp3"), "a__X-Injected: 1__.mp3");
}

TEST(MailMessage, DateHeaderHasEnglishNamesAndNumericZone) {
  const test_support::ScopedTimeZone eastern;
  // The .7 second is dropped rather than rounded: 17:45:10.7 UTC shows as 13:45:10 at -0400.
  const std::string summer = internet_date(1714585510.7);  // 2024-05-01 17:45:10 UTC
  const std::string winter = internet_date(1704067200.0);  // 2024-01-01 00:00:00 UTC
  EXPECT_EQ(summer, "Wed, 01 May 2024 13:45:10 -0400");
  // At -0500 the winter instant falls back into the previous day and year, which checks that day,
  // month and year all come from local time.
  EXPECT_EQ(winter, "Sun, 31 Dec 2023 19:00:00 -0500");
}

}  // namespace
}  // namespace korvane
