#include "notify/mail_header.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Header lines as a reader unfolds them: each CRLF before a blank removed.
std::string unfolded(std::string header) {
  for (std::size_t at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at))
    header.erase(at, 2);
  return header;
}

std::vector<std::string> lines_of(const std::string& header) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = header.find("\r\n", start);
    lines.push_back(header.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// The text of a value made of encoded words, each decoded on its own so
// that a word cut inside a UTF-8 character shows as a mismatch per word.
std::vector<std::string> decoded_words(const std::string& value) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < value.size();) {
    const std::size_t end = std::min(value.find(' ', start), value.size());
    const std::string word = value.substr(start, end - start);
    start = end + 1;
    if (!word.starts_with("=?utf-8?b?") || !word.ends_with("?=")) {
      words.push_back("not an encoded word: " + word);
      continue;
    }
    const std::string base64 = word.substr(10, word.size() - 12);
    std::string bytes(base64.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()),
                                       static_cast<int>(base64.size()));
    bytes.resize(static_cast<std::size_t>(length) - (base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0));
    words.push_back(bytes);
  }
  return words;
}

// Lines of at most 78 characters; every line after the first a
// continuation, none of blanks only.
void expect_folded(const std::string& header) {
  const std::vector<std::string> lines = lines_of(header);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u) << lines[i];
    EXPECT_NE(lines[i].find_first_not_of(' '), std::string::npos) << "a line of blanks only";
    if (i > 0) {
      EXPECT_TRUE(lines[i].starts_with(' ')) << lines[i];
    }
  }
}

TEST(MailAddressParse, ItemsGiveOneAddressOrAProblem) {
  using P = AddressProblem;
  struct Case {
    std::string item;
    AddressProblem problem;
    std::string name;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"chief@fire.test", P::none, "", "chief@fire.test"},
      {" \t chief@fire.test \r\n", P::none, "", "chief@fire.test"},
      {"Chief Miller <chief@fire.test>", P::none, "Chief Miller", "chief@fire.test"},
      {" \"Miller, J\" < chief@fire.test > ", P::none, "Miller, J", "chief@fire.test"},
      {R"("Chief \"Red\" Miller" <red@fire.test>)", P::none, "Chief \"Red\" Miller", "red@fire.test"},
      {"Wache \"Nord\" 5 <nord@fire.test>", P::none, "Wache Nord 5", "nord@fire.test"},
      {"Station Zürich <alarm@fw.test>", P::none, "Station Zürich", "alarm@fw.test"},
      {"\"x@y.test\" <chief@fire.test>", P::none, "x@y.test", "chief@fire.test"},
      {"<chief@fire.test>", P::none, "", "chief@fire.test"},
      {"\" Chief \"  <chief@fire.test>", P::none, "Chief", "chief@fire.test"},
      {"jürgen@feuerwehr-süd.test", P::none, "", "jürgen@feuerwehr-süd.test"},
      {"ops+page@[192.0.2.1]", P::none, "", "ops+page@[192.0.2.1]"},
      {"", P::empty, "", ""},
      {" \r\n ", P::empty, "", ""},
      {"x@y.test\r\nRCPT TO:<evil@z.test>", P::control_character, "", ""},
      {"x@y.test\n\tRCPT TO:<evil@z.test>", P::control_character, "", ""},
      {"Chief\x1b <chief@fire.test>", P::control_character, "", ""},
      {"chief@fire.test\xc2\x85", P::control_character, "", ""},
      {"x@y.test RCPT TO:<evil@z.test>", P::several_addresses, "", ""},
      {"a@fire.test b@ems.test", P::several_addresses, "", ""},
      {"a@fire.test;b@ems.test", P::several_addresses, "", ""},
      {"Chief <chief@fire.test> <evil@z.test>", P::several_addresses, "", ""},
      {"chief", P::not_an_address, "", ""},
      {"chief@", P::not_an_address, "", ""},
      {"@fire.test", P::not_an_address, "", ""},
      {"Chief <chief@fire.test", P::not_an_address, "", ""},
      {"chief@fire.test>", P::not_an_address, "", ""},
      {"Chief <chief@fire.test> Engine 5", P::not_an_address, "", ""},
      {"\"Chief <chief@fire.test>", P::not_an_address, "", ""},
      {"Chief <chief@fire test>", P::not_an_address, "", ""},
      {"Chief <\"chief\"@fire.test>", P::not_an_address, "", ""},
      {std::string(250, 'a') + "@fire.test", P::not_an_address, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const ParsedAddress parsed = parse_address(c.item);
    EXPECT_EQ(parsed.problem, c.problem);
    EXPECT_EQ(parsed.address.display_name, c.name);
    EXPECT_EQ(parsed.address.address, c.address);
  }
}

TEST(MailAddressList, CommasInsideQuotedNamesDoNotSplit) {
  using List = std::vector<std::string>;
  EXPECT_EQ(split_address_list("a@x.test,b@y.test"), (List{"a@x.test", "b@y.test"}));
  EXPECT_EQ(split_address_list("\"Miller, J\" <j@x.test>, b@y.test"), (List{"\"Miller, J\" <j@x.test>", " b@y.test"}));
  EXPECT_EQ(split_address_list(R"("a \", b" <a@x.test>,c@z.test)"), (List{R"("a \", b" <a@x.test>)", "c@z.test"}));
  EXPECT_EQ(split_address_list("\"unclosed, a@x.test"), (List{"\"unclosed", " a@x.test"}));
  EXPECT_EQ(split_address_list(""), (List{""}));
}

TEST(MailLogText, ControlCharactersAreShownAsEscapes) {
  EXPECT_EQ(printable("Station Zürich\xc2\xa0" "5 \"A\\B\""), "Station Zürich\xc2\xa0" "5 \"A\\B\"");
  EXPECT_EQ(printable("x@y.test\r\nRCPT\tTO"), R"(x@y.test\r\nRCPT\tTO)");
  EXPECT_EQ(printable("\x1b[31m\x7f"), R"(\x1b[31m\x7f)");
  EXPECT_EQ(printable(std::string("a\0b", 3)), R"(a\x00b)");
  EXPECT_EQ(printable("a\xc2\x85" "b"), R"(a\u0085b)");
}

TEST(MailHeaders, AddressesKeepTheirAddressPlain) {
  struct Case {
    std::vector<MailAddress> addresses;
    std::string header;
  };
  const std::vector<Case> cases = {
      {{{"", "a@x.test"}}, "To: a@x.test"},
      {{{"Chief Miller", "c@f.test"}}, "To: Chief Miller <c@f.test>"},
      {{{"Miller, J", "c@f.test"}}, "To: \"Miller, J\" <c@f.test>"},
      {{{"J. Miller", "c@f.test"}}, "To: \"J. Miller\" <c@f.test>"},
      {{{"Chief \"Red\" Back\\slash", "c@f.test"}}, R"(To: "Chief \"Red\" Back\\slash" <c@f.test>)"},
      {{{"Station Zürich", "alarm@fw.test"}}, "To: =?utf-8?b?U3RhdGlvbiBaw7xyaWNo?= <alarm@fw.test>"},
      {{{"=?utf-8?q?x?=", "c@f.test"}}, "To: =?utf-8?b?PT91dGYtOD9xP3g/PQ==?= <c@f.test>"},
      {{{"", "a@x.test"}, {"Chief", "c@f.test"}}, "To: a@x.test, Chief <c@f.test>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(address_header("To", c.addresses), c.header);
  }
}

// 100 addresses fold between addresses into lines of at most 78
// characters, and unfolding gives back exactly the one-line list.
TEST(MailHeaders, LongAddressListsFold) {
  std::vector<MailAddress> addresses;
  std::string one_line = "To:";
  for (int i = 0; i < 100; ++i) {
    MailAddress address{"", "station-" + std::to_string(i) + "@district.fire.test"};
    if (i % 3 == 1) address.display_name = "Wache Zürich-Süd " + std::to_string(i);
    if (i % 3 == 2) address.display_name = "Miller, J. " + std::to_string(i);
    one_line += (i == 0 ? " " : ", ") + unfolded(address_header("To", {address})).substr(4);
    addresses.push_back(address);
  }
  const std::string header = address_header("To", addresses);
  expect_folded(header);
  const std::vector<std::string> lines = lines_of(header);
  EXPECT_GT(lines.size(), 50u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(',')) << lines[i];
  EXPECT_EQ(unfolded(header), one_line);

  // One address too long for a line folds inside, at its blanks.
  const std::string long_name = address_header("To", {{std::string(60, 'n') + " " + std::string(30, 'm'), "a@x.test"}});
  expect_folded(long_name);
  EXPECT_EQ(unfolded(long_name), "To: " + std::string(60, 'n') + " " + std::string(30, 'm') + " <a@x.test>");
}

TEST(MailHeaders, TextStaysReadableWhenItCan) {
  struct Case {
    std::string text;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"Engine 5", "Subject: Engine 5"},
      {"Engine 5\r\nBcc: all@x.test", "Subject: Engine 5  Bcc: all@x.test"},
      {"  Engine 5\r\n", "Subject: Engine 5"},
      {"Süd", "Subject: =?utf-8?b?U8O8ZA==?="},
      {"=?utf-8?q?x?=", "Subject: =?utf-8?b?PT91dGYtOD9xP3g/PQ==?="},
      {"", "Subject: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_header("Subject", c.text), c.header);
  }
}

TEST(MailHeaders, LongTextFoldsAndEncodedWordsKeepCharactersWhole) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "Engine " + std::to_string(i) + " ";
  words.pop_back();
  const std::string readable = text_header("Subject", words);
  expect_folded(readable);
  EXPECT_EQ(unfolded(readable), "Subject: " + words);

  // A word too long to fold, and text beyond ASCII, go into encoded words;
  // a word is cut only between UTF-8 characters.
  const std::string long_word(100, 'x');
  const std::string mixed = std::string(41, 'a') + "ü" + std::string(50, 'b') + " Zürich";
  for (const std::string& text : {long_word, mixed}) {
    SCOPED_TRACE(text);
    const std::string header = text_header("Subject", text);
    expect_folded(header);
    std::string joined;
    for (const auto& word : decoded_words(unfolded(header).substr(9))) joined += word;
    EXPECT_EQ(joined, text);
  }
  EXPECT_EQ(decoded_words(unfolded(text_header("Subject", mixed)).substr(9)).front(), std::string(41, 'a'));
}

}  // namespace
}  // namespace korvane
