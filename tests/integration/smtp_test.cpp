// The e-mail sender against a real SMTP server (aiosmtpd) on loopback: what
// the server receives (envelopes, headers, parts, logins, connections) and
// what the operator reads in the log and the result pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/operator_screen.hpp"
#include "notify/smtp.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// The From header value the sender writes. Tests compare the header and the log lines against it,
// and the bcc-with-copy case expects it as the To header.
constexpr const char* FROM = "Korvane Monitor <monitor@korvane.test>";
// The envelope sender and login name. The server records it as mail_from, login events must name
// it, and the bcc-with-copy case expects it as an added envelope recipient.
constexpr const char* USER = "monitor@korvane.test";

// The value of header `name` in a recorded message, if present.
std::optional<std::string> header(const json& message, const std::string& name) {
  // Scans the recorded [name, value] pairs in order and returns the first exact, case-sensitive
  // match. A lookup of "to" would not find "To".
  for (const auto& entry : message.at("headers")) {
    if (entry.at(0) == name) return entry.at(1).get<std::string>();
  }
  return std::nullopt;
}

// Keeps the order and any repeats, so a test can compare the order in which headers were written.
std::vector<std::string> header_names(const json& message) {
  std::vector<std::string> names;
  for (const auto& entry : message.at("headers")) names.push_back(entry.at(0));
  return names;
}

std::vector<std::string> recipients(const json& message) {
  // The envelope recipients of one transaction as the server recorded them: bare addresses, never
  // display names.
  return message.at("rcpt_tos").get<std::vector<std::string>>();
}

using NamedAddress = std::pair<std::string, std::string>;  // display name, address

// An address header as a mail reader parses it back (display names decoded).
std::vector<NamedAddress> read_back(const json& message, const std::string& name) {
  std::vector<NamedAddress> addresses;
  // A header the message lacks yields an empty list through the json::array() default. Each entry
  // is a [display name, address] pair, and an unnamed address comes back with an empty name.
  for (const auto& entry : message.at("addresses").value(name, json::array()))
    addresses.emplace_back(entry.at(0), entry.at(1));
  return addresses;
}

// The raw header lines of a message, folds kept as separate lines.
std::vector<std::string> raw_header_lines(const json& message) {
  const std::string raw = message.at("raw");
  std::vector<std::string> lines;
  // Walks CR LF by CR LF and stops at the first empty line, the one that ends the header block. A
  // fold's continuation is therefore its own entry, and length checks apply to each physical line.
  // Example: "A: 1\r\n b\r\n\r\nbody" gives {"A: 1", " b"}.
  for (std::size_t start = 0;;) {
    const std::size_t end = raw.find("\r\n", start);
    // Also stops when no CR LF is left, so raw text without any CR LF gives an empty list.
    if (end == std::string::npos || end == start) break;
    lines.push_back(raw.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The GUI pages as the sender sees them: every status line, in order.
class StatusLines final : public OperatorScreen {
 public:
  // Guarded by lock_, so an append and a copy in lines() never touch the vector at the same time.
  void show_status_line(std::string_view text) override {
    std::lock_guard hold(lock_);
    lines_.emplace_back(text);
  }
  // Declines every warning without showing anything, so only status lines are recorded.
  bool show_warning(std::string_view, std::string_view) override { return false; }
  // Returns a copy under the lock; callers compare a snapshot, never the live vector.
  std::vector<std::string> lines() const {
    std::lock_guard hold(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class MailTest : public ::testing::Test {
 protected:
  // Routes the logger's status lines into status_lines_ for the whole test. TearDown detaches it
  // again, so the logger holds no pointer to the fixture's screen after the test.
  void SetUp() override { log_.attach_screen(&status_lines_); }
  void TearDown() override { log_.attach_screen(nullptr); }

  // Must run before send or any server query, because server_ is empty until then. A second call
  // replaces the server process through emplace.
  void start(std::vector<std::string> arguments, const std::string& security = "none") {
    const auto& certificates = test_certificates();
    // Certificate and key go to the server only when a TLS mode is chosen. The same security word
    // also goes into the settings below.
    if (security != "none") {
      arguments.insert(arguments.end(), {"--cert", certificates.server_certificate.string(), "--key",
                                         certificates.server_key.string()});
    }
    server_.emplace("smtp_server.py", arguments);
    // A baseline of no login, no bcc, no copy and sequential "none". Tests change single fields
    // after start() returns.
    settings_.change([&](Settings& s) {
      s.email_server = "localhost";
      s.email_port = server_->port();
      s.email_security = security;
      s.email_authentication = 0;
      s.email_user = USER;
      s.email_from = FROM;
      s.email_priority = "2";
      s.bcc = 0;
      s.copy_from_email = 0;
      s.email_send_sequential = "none";
    });
  }

  // Every test that sends goes through here with the fixed {0.05, 2} pair. ServerThatNeverAnswers
  // calls mail directly to pass a different pair.
  SendResult send(const std::string& to, const std::string& attach = "",
                  const std::string& subject = "Engine 5", const std::string& body = "Page received",
                  const MailOptions& options = {}) {
    return mail(settings_, log_, to, subject, body, attach, {0.05, 2}, options);
  }

  // Every address the server was asked to accept, in any transaction.
  std::vector<std::string> rcpt_commands() const {
    // Counts every RCPT the server saw, refused ones included, even for transactions that never
    // delivered a message.
    std::vector<std::string> addresses;
    for (const auto& event : server_->events("rcpt")) addresses.push_back(event.at("address"));
    return addresses;
  }

  // Each call queries the server anew. Tests take the size before a send and compare only what
  // follows it.
  std::vector<json> messages() const { return server_->events("message"); }
  // Splits all console output so far. Loops over rows either reset console_ or start from an index
  // taken before the send.
  std::vector<std::string> log_lines() const { return lines_of(console_.str()); }
  // Matches a whole line exactly, so "logged in" does not match "logging in".
  bool logged(const std::string& text) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // The line must begin with `start` and contain `part` anywhere, even inside the prefix. An empty
  // `part` matches every line that has the prefix.
  bool logged_line_with(const std::string& start, const std::string& part = "") const {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(start) && line.find(part) != std::string::npos;
    });
  }

  TempDir scratch_;
  std::ostringstream console_;
  // Declared after scratch_ and console_, which it uses. Members initialize in declaration order.
  Logger log_{console_, scratch_.path(), now_seconds()};
  StatusLines status_lines_;
  SharedSettings settings_;
  // Points KORVANE_CA_FILE at the test authority, so the TLS cases can verify the server
  // certificate. CertificateFromAnUntrustedAuthority overrides it with another authority.
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  // Optional because each test picks the server's arguments in start().
  std::optional<ServerProcess> server_;
};

TEST_F(MailTest, TextMailReachesEveryRecipientWithHeadersInOrder) {
  start({});
  // The two trailing commas make empty items. They are dropped: the result text, the envelope and
  // the To header all show only the two addresses.
  const SendResult result = send("chief@fire.test, medic@ems.test,,");

  EXPECT_EQ(result.status, SendStatus::sent);
  EXPECT_EQ(result.text, "Text Emails sent succesfully to:\nchief@fire.test, medic@ems.test");
  ASSERT_EQ(messages().size(), 1u);
  const json message = messages().front();
  EXPECT_EQ(message.at("mail_from"), USER);
  EXPECT_THAT(recipients(message), ElementsAre("chief@fire.test", "medic@ems.test"));

  std::vector<std::string> names = header_names(message);
  // Filters out any header the sender did not write itself, such as those added by the mail
  // library or the server, so that only the order of the five written headers is compared.
  const std::vector<std::string> ours = {"From", "Subject", "X-Priority", "Date", "To"};
  std::erase_if(names, [&](const std::string& n) { return std::find(ours.begin(), ours.end(), n) == ours.end(); });
  EXPECT_EQ(names, ours);
  EXPECT_EQ(header(message, "From"), FROM);
  EXPECT_EQ(header(message, "Subject"), "Engine 5");
  EXPECT_EQ(header(message, "X-Priority"), "2");
  EXPECT_EQ(header(message, "To"), "chief@fire.test, medic@ems.test");
  // Weekday, two-digit day, month name, four-digit year, time and a signed four-digit zone offset.
  EXPECT_THAT(*header(message, "Date"),
              ::testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}"));
  ASSERT_EQ(message.at("parts").size(), 1u);
  EXPECT_EQ(message.at("parts").at(0).at("content_type"), "text/plain");
  // Payloads are compared in hex, so any byte that differs shows in the failure.
  EXPECT_EQ(message.at("parts").at(0).at("payload_hex"), to_hex("Page received"));

  // One send to two recipients uses a single connection.
  EXPECT_EQ(server_->events("connect").size(), 1u);
  EXPECT_TRUE(logged("setting mail server up"));
  EXPECT_TRUE(logged("set up mail server"));
  // The log line carries the server, its port, the security word and the subject, followed by a
  // blank.
  EXPECT_TRUE(logged_line_with(
      "Text Group Email sent to chief@fire.test, medic@ems.test via localhost on port " +
          std::to_string(server_->port()) + " using none Engine 5 "))
      << console_.str();
}

// One attachment per row: the content type and the {type} word follow the
// last four characters of the path, case included; the bytes arrive intact.
TEST_F(MailTest, AttachmentTypeAndBytesFollowTheFileName) {
  start({});
  std::string bytes;
  // All 256 byte values, NUL, CR and LF included, so the base64 round trip is checked for every
  // byte.
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  struct Row {
    std::string file;
    std::string content_type;
    std::string type;
  };
  // The mapping follows the path's last four characters exactly. The uppercase ".WAV" matches no
  // ".wav" rule, so it gets the AMR type and word, just like ".amr".
  const std::vector<Row> rows = {{"Engine_5.wav", "audio/x-wav", "WAV"},
                                 {"Engine_5.mp3", "audio/mpeg", "MP3"},
                                 {"Engine_5.WAV", "audio/amr", "AMR"},
                                 {"Engine_5.amr", "audio/amr", "AMR"}};
  // All rows share one server, so messages accumulate: row i expects i + 1 in total and reads the
  // newest.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.file);
    const auto path = scratch_.path() / row.file;
    write_file(path, bytes);

    const SendResult result = send("chief@fire.test", path.string());

    EXPECT_EQ(result.status, SendStatus::sent);
    // The type word from the table starts the result text, where the text-only send has "Text".
    EXPECT_EQ(result.text, row.type + " Emails sent succesfully to:\nchief@fire.test");
    ASSERT_EQ(messages().size(), i + 1);
    const json message = messages().back();
    EXPECT_EQ(message.at("content_type"), "multipart/mixed");
    ASSERT_EQ(message.at("parts").size(), 2u);
    EXPECT_EQ(message.at("parts").at(0).at("content_type"), "text/plain");
    EXPECT_EQ(message.at("parts").at(0).at("payload_hex"), to_hex("Page received"));
    const json& file = message.at("parts").at(1);
    EXPECT_EQ(file.at("content_type"), row.content_type);
    EXPECT_EQ(file.at("filename"), row.file);
    EXPECT_EQ(file.at("encoding"), "base64");
    EXPECT_EQ(file.at("payload_hex"), to_hex(bytes));
    EXPECT_TRUE(logged_line_with(row.type + " Group Email sent to chief@fire.test via "));
  }
}

// Who gets which message, with which To header, for the combinations of
// `email_send_sequential`, `bcc` and `copy_from_email`. Every call uses one
// connection, whatever the number of transactions.
TEST_F(MailTest, GroupAndIndividualSendsFollowTheSettings) {
  start({});
  struct Transaction {
    std::vector<std::string> recipients;
    std::optional<std::string> to_header;
  };
  struct Case {
    std::string name;
    std::string sequential;
    long long bcc;
    long long copy_from_email;
    std::string to;
    std::vector<Transaction> expected;
    std::vector<std::string> log_starts;
  };
  // The two addresses that the "Verizon" setting sends in a transaction of their own in the cases
  // below.
  const std::string gateway = "5551230000@vtext.com";
  const std::string mms = "5551239999@vzwpix.com";
  // Each case lists its transactions in order with their envelopes and To headers. A To header of
  // nullopt means the header is absent. The bcc-with-copy case adds USER to the group envelope
  // only and writes FROM as To in every transaction. Several cases leave log_starts empty and
  // check only the count of sent lines.
  const std::vector<Case> cases = {
      {"none sends everyone together", "none", 0, 0, "a@fire.test," + gateway,
       {{{"a@fire.test", gateway}, "a@fire.test, " + gateway}}, {}},
      {"Verizon sends each gateway address alone", "Verizon", 0, 0,
       "a@fire.test," + gateway + ",b@ems.test," + mms,
       {{{"a@fire.test", "b@ems.test"}, "a@fire.test, b@ems.test"}, {{gateway}, gateway}, {{mms}, mms}},
       {"Text Group Email sent to a@fire.test, b@ems.test via ",
        "Text Individual Email sent to " + gateway + " via ",
        "Text Individual Email sent to " + mms + " via "}},
      {"Verizon without gateway addresses sends one group", "Verizon", 0, 0, "a@fire.test,b@ems.test",
       {{{"a@fire.test", "b@ems.test"}, "a@fire.test, b@ems.test"}}, {}},
      {"the Verizon choice is compared exactly", "verizon", 0, 0, "a@fire.test," + gateway,
       {{{"a@fire.test", gateway}, "a@fire.test, " + gateway}}, {}},
      {"all sends everyone alone and no group", "all", 0, 0, "a@fire.test,b@ems.test",
       {{{"a@fire.test"}, "a@fire.test"}, {{"b@ems.test"}, "b@ems.test"}},
       {"Text Individual Email sent to a@fire.test via ", "Text Individual Email sent to b@ems.test via "}},
      {"bcc hides every recipient", "Verizon", 1, 0, "a@fire.test," + gateway,
       {{{"a@fire.test"}, std::nullopt}, {{gateway}, std::nullopt}}, {}},
      {"bcc with copy shows the sender and copies the group to it", "Verizon", 1, 1,
       "a@fire.test," + gateway,
       {{{"a@fire.test", USER}, FROM}, {{gateway}, FROM}},
       {std::string("Text Group Email sent to a@fire.test, ") + FROM + " via "}},
      {"copy without bcc changes nothing", "none", 0, 1, "a@fire.test,b@ems.test",
       {{{"a@fire.test", "b@ems.test"}, "a@fire.test, b@ems.test"}}, {}},
      {"display names and blanks stay out of the envelope", "none", 0, 0,
       "Chief <chief@fire.test> , medic@ems.test",
       {{{"chief@fire.test", "medic@ems.test"}, "Chief <chief@fire.test>, medic@ems.test"}},
       {"Text Group Email sent to Chief <chief@fire.test>, medic@ems.test via "}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes only these three settings on the same server and the same connection
    // counters, so everything is measured as a difference from the counts taken below.
    settings_.change([&](Settings& s) {
      s.email_send_sequential = c.sequential;
      s.bcc = c.bcc;
      s.copy_from_email = c.copy_from_email;
    });
    const std::size_t messages_before = messages().size();
    const std::size_t connections_before = server_->events("connect").size();
    const std::size_t log_before = log_lines().size();
    const std::size_t status_before = status_lines_.lines().size();

    EXPECT_EQ(send(c.to).status, SendStatus::sent);

    const auto all = messages();
    // The exact number of new transactions. Their order must match `expected`.
    ASSERT_EQ(all.size() - messages_before, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const json& message = all[messages_before + i];
      EXPECT_EQ(recipients(message), c.expected[i].recipients) << "transaction " << i;
      EXPECT_EQ(header(message, "To"), c.expected[i].to_header) << "transaction " << i;
    }
    // Exactly one new connection per call, whether there is one transaction or three.
    EXPECT_EQ(server_->events("connect").size() - connections_before, 1u);

    std::vector<std::string> sent_lines;
    const auto lines = log_lines();
    // Picks only the lines this case logged, from log_before onward, that report a sent message.
    for (std::size_t i = log_before; i < lines.size(); ++i) {
      if (lines[i].find(" Email sent to ") != std::string::npos) sent_lines.push_back(lines[i]);
    }
    // There must be one sent line per transaction, even when the case gives no prefixes to check.
    ASSERT_EQ(sent_lines.size(), c.expected.size());
    for (std::size_t i = 0; i < c.log_starts.size(); ++i) {
      EXPECT_TRUE(sent_lines[i].starts_with(c.log_starts[i])) << sent_lines[i];
    }
    // One status line per transaction, of the same kind, for the GUI pages.
    const auto status = status_lines_.lines();
    ASSERT_EQ(status.size() - status_before, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The kind is taken from the log line at the same index, so status lines must follow the log
      // order. Example: "Engine 5 Text Group Email Sent at hh:mm:ss on xx/xx/xx" plus LF.
      const std::string kind = sent_lines[i].starts_with("Text Group") ? "Group" : "Individual";
      EXPECT_THAT(status[status_before + i],
                  ::testing::MatchesRegex("Engine 5 Text " + kind +
                                          " Email Sent at [0-9]{2}:[0-9]{2}:[0-9]{2} on [0-9]{2}/[0-9]{2}/[0-9]{2}\n"));
    }
  }
}

// Some refused recipients do not stop a message; the others still get it.
TEST_F(MailTest, PartlyRefusedRecipientsStillCountAsSent) {
  // The server refuses RCPT for this one address and accepts the others.
  start({"--refuse", "gone@fire.test"});
  const SendResult result = send("gone@fire.test,chief@fire.test");
  EXPECT_EQ(result.status, SendStatus::sent);
  ASSERT_EQ(messages().size(), 1u);
  // Only the accepted address reaches the delivered envelope.
  EXPECT_THAT(recipients(messages().front()), ElementsAre("chief@fire.test"));
}

// STARTTLS with a login: one connection, one login and one EHLO on each side
// of the upgrade carry both individual messages; the operator sees each step.
TEST_F(MailTest, StartTlsLogsInOnceForAllTransactions) {
  // The server speaks plain SMTP first, offers STARTTLS and takes only this user:password pair.
  // The sender is set to STARTTLS.
  start({"--tls", "starttls", "--auth", "monitor@korvane.test:s3cret"}, "STARTTLS");
  settings_.change([](Settings& s) {
    s.email_authentication = 1;
    s.email_pwd = "s3cret";
    // "all" forces two transactions, so the single login below must cover both of them.
    s.email_send_sequential = "all";
  });

  const SendResult result = send("chief@fire.test,medic@ems.test");

  EXPECT_EQ(result.status, SendStatus::sent) << result.text;
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(server_->events("connect").size(), 1u);
  const auto logins = server_->events("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].at("user"), USER);
  EXPECT_TRUE(logins[0].at("ok").get<bool>());
  const auto ehlos = server_->events("ehlo");
  // One EHLO before the upgrade and one after it, the second one on the encrypted channel.
  ASSERT_EQ(ehlos.size(), 2u);
  EXPECT_FALSE(ehlos[0].at("tls").get<bool>());
  EXPECT_TRUE(ehlos[1].at("tls").get<bool>());
  // The client must give a non-empty host name in EHLO.
  EXPECT_NE(ehlos[0].at("host"), "");

  std::vector<std::string> steps;
  // Every sent line collapses to "sent". Other short lines that contain a blank are taken as
  // progress steps, which keeps the setup, TLS and login steps in their logged order.
  for (const auto& line : log_lines()) {
    if (line.find("Email sent to") != std::string::npos) {
      steps.push_back("sent");
    } else if (!line.empty() && line.find(' ') != std::string::npos && line.size() < 30) {
      steps.push_back(line);
    }
  }
  EXPECT_THAT(steps, ElementsAre("setting mail server up", "set up mail server", "starting TLS",
                                 "done starting TLS", "logging in", "logged in", "sent", "sent"));
  // The password never appears anywhere in the log.
  EXPECT_THAT(console_.str(), ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(MailTest, ImplicitTlsLogsInWithoutThePlainConnectionSteps) {
  // With implicit TLS the connection is encrypted from the start, so the very first EHLO already
  // runs over TLS.
  start({"--tls", "implicit", "--auth", "monitor@korvane.test:s3cret"}, "SSL");
  settings_.change([](Settings& s) {
    s.email_authentication = 1;
    s.email_pwd = "s3cret";
  });

  const SendResult result = send("chief@fire.test");

  EXPECT_EQ(result.status, SendStatus::sent) << result.text;
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(server_->events("login").size(), 1u);
  EXPECT_TRUE(server_->events("ehlo").at(0).at("tls").get<bool>());
  // Unlike the STARTTLS and plain cases, neither of the two mail-server setup lines is logged
  // here.
  EXPECT_FALSE(logged("setting mail server up"));
  EXPECT_FALSE(logged("set up mail server"));
  EXPECT_TRUE(logged("logging in"));
  EXPECT_TRUE(logged("logged in"));
  // The log names the security word "SSL" before the subject.
  EXPECT_TRUE(logged_line_with("Text Group Email sent to chief@fire.test via ", " using SSL Engine 5 "));
}

// A recipient item that carries a line break or a second address (a settings
// value continued on the next line without a comma) is left out with one log
// line naming its list; it never becomes an SMTP command, and the other
// recipients still get the page.
TEST_F(MailTest, RecipientItemsThatAreNotOneAddressAreLeftOut) {
  start({});
  struct Row {
    std::string name;
    std::string item;
    std::string shown;  // as the log line shows it
    std::string reason;
    std::string list_name;  // given by the caller; empty: none given
  };
  const std::vector<Row> rows = {
      {"CR LF and a command", "x@y.test\r\nRCPT TO:<evil@z.test>", R"(x@y.test\r\nRCPT TO:<evil@z.test>)",
       "it holds a line break or another control character", "mp3_emails of Engine 5"},
      {"LF and a tab", "x@y.test\n\tRCPT TO:<evil@z.test>", R"(x@y.test\n\tRCPT TO:<evil@z.test>)",
       "it holds a line break or another control character", "mp3_emails of Engine 5"},
      {"a lone CR", "evil@z.test\rRSET", R"(evil@z.test\rRSET)",
       "it holds a line break or another control character", "amr_emails of Engine 5"},
      {"a NEL character", "x@y.test\xc2\x85RCPT TO:<evil@z.test>", R"(x@y.test\u0085RCPT TO:<evil@z.test>)",
       "it holds a line break or another control character", "mp3_emails of Engine 5"},
      {"the continuation joined by a blank", "x@y.test RCPT TO:<evil@z.test>", "x@y.test RCPT TO:<evil@z.test>",
       "it holds more than one address", "mp3_emails of Engine 5"},
      {"two bracketed addresses", "Chief <chief@fire.test> <evil@z.test>",
       "Chief <chief@fire.test> <evil@z.test>", "it holds more than one address", "alert_emails of Medic 1"},
      {"without a list name the list is shown", "x@y.test\nevil@z.test", R"(x@y.test\nevil@z.test)",
       "it holds a line break or another control character", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the console per row means about_item sees only this row's lines.
    console_.str("");
    const std::size_t messages_before = messages().size();
    const std::size_t rcpts_before = rcpt_commands().size();
    // The bad item sits between two good ones, and a trailing comma adds an empty item.
    const std::string to = "first@fire.test, " + row.item + ",Second <second@ems.test>,";

    // The fifth argument passes row.list_name as the list name that the log line uses.
    const SendResult result = send(to, "", "Engine 5", "Page received", {row.list_name});

    EXPECT_EQ(result.status, SendStatus::sent) << result.text;
    // The result text keeps the left-out item in its escaped form and drops the trailing empty
    // item.
    EXPECT_EQ(result.text,
              "Text Emails sent succesfully to:\nfirst@fire.test, " + row.shown + ",Second <second@ems.test>");
    const auto sent = messages();
    ASSERT_EQ(sent.size(), messages_before + 1);
    EXPECT_THAT(recipients(sent.back()), ElementsAre("first@fire.test", "second@ems.test"));
    EXPECT_THAT(read_back(sent.back(), "To"),
                ElementsAre(NamedAddress{"", "first@fire.test"}, NamedAddress{"Second", "second@ems.test"}));
    const auto asked = rcpt_commands();
    // Only this row's RCPT commands: the two good addresses, nothing from the bad item.
    EXPECT_THAT(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(rcpts_before), asked.end()),
                ElementsAre("first@fire.test", "second@ems.test"));

    const std::string list_name =
        row.list_name.empty() ? "\"first@fire.test, " + row.shown + ",Second <second@ems.test>\"" : row.list_name;
    std::vector<std::string> about_item;
    for (const auto& line : log_lines()) {
      if (line.starts_with("Email recipient ")) about_item.push_back(line);
    }
    // Exactly one line about the item: its escaped text, the list, and the reason.
    EXPECT_THAT(about_item,
                ElementsAre("Email recipient \"" + row.shown + "\" in " + list_name + " left out: " + row.reason));
    EXPECT_TRUE(logged_line_with("Text Group Email sent to first@fire.test, Second <second@ems.test> via "))
        << console_.str();
    // No raw CR, tab or NEL byte reaches the console; each of them appears only escaped.
    EXPECT_EQ(console_.str().find_first_of("\r\t"), std::string::npos) << console_.str();
    EXPECT_THAT(console_.str(), Not(HasSubstr("\xc2\x85")));
  }
  // Across every row, no RCPT address carries the text that followed the break.
  for (const auto& address : rcpt_commands()) EXPECT_THAT(address, Not(HasSubstr("evil")));
}

// A recording named after a description beyond ASCII: the name reaches the
// mail reader whole, and no raw 8-bit byte reaches a header line.
TEST_F(MailTest, AnAttachmentNameBeyondAsciiArrivesWholeInEncodedForm) {
  start({});
  std::string long_name;
  // "ü" is two bytes in UTF-8, so the second name begins with 240 bytes of non-ASCII. It also ends
  // in a quote and a semicolon, which a filename parameter must quote.
  for (int i = 0; i < 120; ++i) long_name += "ü";
  for (const std::string& name : {std::string("Löschzug_Süd_2_2026_12_17_07_40_44.mp3"), long_name + "_\"x\";.mp3"}) {
    SCOPED_TRACE(name);
    const auto path = scratch_.path() / name;
    write_file(path, "ID3");
    ASSERT_EQ(send("chief@fire.test", path.string()).status, SendStatus::sent);
    const json message = messages().back();
    // A mail reader decodes the filename back to exactly the original name.
    EXPECT_EQ(message.at("parts").at(1).at("filename"), name);
    const std::string raw = message.at("raw");
    // Every byte of the whole raw message is below 0x80, so the name travels only in encoded form.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // The name's lines stay short, however long the name.
    std::istringstream lines(raw);
    // getline splits at LF, so each counted line still includes its trailing CR.
    for (std::string line; std::getline(lines, line);) {
      if (line.find("filename") != std::string::npos) {
        EXPECT_LE(line.size(), 78u) << line;
      }
    }
  }
}

// Subject, description and attachment name stay inside their own header:
// line breaks in them add no header, and the log shows them escaped.
TEST_F(MailTest, TextFromOutsideAddsNoHeaderLine) {
  start({});
  // The file name itself contains CR LF and text shaped like a header.
  const auto path = scratch_.path() / "Engine_5\r\nX-Injected: yes.mp3";
  write_file(path, "ID3");

  const SendResult result =
      send("chief@fire.test", path.string(), "Engine 5\r\nBcc: evil@z.test\r\n", "Page received");

  EXPECT_EQ(result.status, SendStatus::sent) << result.text;
  ASSERT_EQ(messages().size(), 1u);
  const json message = messages().front();
  EXPECT_THAT(header_names(message), Not(::testing::Contains("Bcc")));
  // Where the first CR LF stood there are now two blanks, and nothing is left of the trailing one.
  EXPECT_EQ(message.at("subject"), "Engine 5  Bcc: evil@z.test");
  ASSERT_EQ(message.at("parts").size(), 2u);
  for (const auto& part : message.at("parts"))
    EXPECT_THAT(part.at("header_names"), Not(::testing::Contains("X-Injected")));
  // Each CR and each LF in the name has become an underscore.
  EXPECT_EQ(message.at("parts").at(1).at("filename"), "Engine_5__X-Injected: yes.mp3");
  EXPECT_THAT(recipients(message), ElementsAre("chief@fire.test"));
  // The log shows the subject's CR LF as the escape sequences \r\n.
  EXPECT_TRUE(logged_line_with("MP3 Group Email sent to chief@fire.test via ",
                               R"( using none Engine 5\r\nBcc: evil@z.test\r\n )"))
      << console_.str();
  EXPECT_EQ(console_.str().find('\r'), std::string::npos);
}

// A page for a whole district: 100 recipients, some with display names
// beyond ASCII, and a long subject beyond ASCII. Every header line folds to
// 78 characters, no raw line reaches 998, and a mail reader reads back
// every name and address.
TEST_F(MailTest, HundredRecipientsInOneFoldedToHeader) {
  start({});
  std::string to;
  std::vector<std::string> addresses;
  std::vector<NamedAddress> named;
  for (int i = 0; i < 100; ++i) {
    // Spreads the recipients over seven district domains. For example, i = 13 gives
    // station-13@district-6.fire.test.
    const std::string address = "station-" + std::to_string(i) + "@district-" + std::to_string(i % 7) + ".fire.test";
    addresses.push_back(address);
    std::string name;
    // Every tenth recipient starting at 3 gets an unquoted non-ASCII name, and every tenth
    // starting at 7 gets a quoted name with a comma. For example, i = 17 is written "\"Miller, J.
    // 17\" <station-17@district-3.fire.test>" and reads back as "Miller, J. 17".
    if (i % 10 == 3) name = "Wache Zürich-Süd " + std::to_string(i);
    if (i % 10 == 7) name = "Miller, J. " + std::to_string(i);
    named.emplace_back(name, address);
    if (!to.empty()) to += ",";
    if (i % 10 == 3) {
      to += name + " <" + address + ">";
    } else if (i % 10 == 7) {
      to += "\"" + name + "\" <" + address + ">";
    } else {
      to += address;
    }
  }
  std::string subject = "Alarmierung Feuerwehr Zürich-Süd und Rettungsdienst Oberland:";
  // Four repeats push the non-ASCII subject far past one header line, so it must fold and still
  // read back whole.
  for (int i = 0; i < 4; ++i) subject += " Gebäudebrand mit Menschenleben in Gefahr";

  const SendResult result = send(to, "", subject);

  ASSERT_EQ(result.status, SendStatus::sent) << result.text;
  ASSERT_EQ(messages().size(), 1u);
  const json message = messages().front();
  EXPECT_EQ(recipients(message), addresses);
  EXPECT_EQ(read_back(message, "To"), named);
  EXPECT_EQ(message.at("subject"), subject);
  // The server's longest line across the whole message, body included.
  EXPECT_LE(message.at("longest_line").get<int>(), 998);
  for (const auto& line : raw_header_lines(message)) {
    if (line.starts_with("Content-Type:")) continue;  // libcurl's own, with its boundary
    EXPECT_LE(line.size(), 78u) << line;
  }
}

// Display names are encoded or quoted on their own; the address in angle
// brackets stays plain, in From as in To, and the envelope carries it bare.
TEST_F(MailTest, DisplayNamesAreEncodedAndAddressesStayPlain) {
  start({});
  struct Row {
    std::string written;
    NamedAddress read_back;
  };
  const std::vector<Row> rows = {
      {"Station Zürich <alarm@fw.test>", {"Station Zürich", "alarm@fw.test"}},
      {"\"Miller, J\" <chief@fire.test>", {"Miller, J", "chief@fire.test"}},
      {"\"Chief \\\"Red\\\" Miller\" <red@fire.test>", {"Chief \"Red\" Miller", "red@fire.test"}},
      {"J. Miller <jm@fire.test>", {"J. Miller", "jm@fire.test"}},
      {"Wache \"Nord\" 5 <nord@fire.test>", {"Wache Nord 5", "nord@fire.test"}},
      {"=?utf-8?q?x?= <literal@fire.test>", {"=?utf-8?q?x?=", "literal@fire.test"}},
      {"plain@fire.test", {"", "plain@fire.test"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    // The same written form is used as From and as the only recipient, so both headers are checked
    // for each row.
    settings_.change([&](Settings& s) { s.email_from = row.written; });

    const SendResult result = send(row.written);

    ASSERT_EQ(result.status, SendStatus::sent) << result.text;
    const json message = messages().back();
    EXPECT_THAT(recipients(message), ElementsAre(row.read_back.second));
    EXPECT_THAT(read_back(message, "From"), ElementsAre(row.read_back));
    EXPECT_THAT(read_back(message, "To"), ElementsAre(row.read_back));
    // Only the first physical line of From and To is checked: it must end in the plain address,
    // bracketed when there is a name.
    for (const auto& line : raw_header_lines(message)) {
      if (!line.starts_with("From:") && !line.starts_with("To:")) continue;
      EXPECT_THAT(line, ::testing::EndsWith(row.read_back.first.empty() ? " " + row.read_back.second
                                                                         : " <" + row.read_back.second + ">"));
    }
    // The log shows the recipient exactly as written, display name and quotes included.
    EXPECT_TRUE(logged_line_with("Text Group Email sent to " + row.written + " via "));
  }
}

// Three attempts, each logged with its number, then the closing line and the
// failure pair: type, message, origin, then what was tried.
class MailFailureTest : public MailTest {
 protected:
  void expect_gave_up(const SendResult& result, const std::string& to, const std::string& reason) {
    EXPECT_EQ(result.status, SendStatus::failed);
    // The failure text ends with the list as the sender used it. Everything before that must be
    // exactly three lines: type, message and origin.
    const std::string tail = "\n While trying to send to:\n" + to;
    ASSERT_TRUE(result.text.ends_with(tail)) << result.text;
    const auto details = lines_of(result.text.substr(0, result.text.size() - tail.size()));
    ASSERT_EQ(details.size(), 3u) << result.text;
    EXPECT_FALSE(details[0].empty());
    // An empty reason matches any message.
    EXPECT_THAT(details[1], HasSubstr(reason));
    EXPECT_THAT(details[2], HasSubstr("smtp.cpp"));

    // Collects every retry line since the last console reset, which is why looping tests clear
    // console_ before each row.
    std::vector<std::string> retries;
    for (const auto& line : log_lines()) {
      if (line.starts_with("Email not sent via ")) retries.push_back(line);
    }
    // Port and security come from the current settings, so a port changed after start() is the one
    // expected.
    const std::string via = "Email not sent via localhost on port " + std::to_string(server_port()) +
                            " using " + settings_.copy().email_security + " on attempt ";
    EXPECT_THAT(retries, ElementsAre(via + "1 trying again in five seconds for Engine 5",
                                     via + "2 trying again in five seconds for Engine 5",
                                     via + "3 trying again in five seconds for Engine 5"));
    // The closing line must be the very last log line, after the three numbered attempts.
    EXPECT_EQ(log_lines().back(), "max retries exceeded, failed to send email");
  }
  long long server_port() { return settings_.copy().email_port; }
};

TEST_F(MailFailureTest, MissingAttachmentSendsNothing) {
  start({});
  // The file never exists. Every attempt fails before any connection is made.
  const SendResult result = send("chief@fire.test", (scratch_.path() / "never_made.mp3").string());
  expect_gave_up(result, "chief@fire.test", "never_made.mp3");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(server_->events("connect").empty());
}

TEST_F(MailFailureTest, RecipientListOfOnlyCommas) {
  start({});
  // Only empty items are left, so the list shown in the failure text is empty.
  const SendResult result = send(",,,");
  expect_gave_up(result, "", "no recipient");
  EXPECT_TRUE(messages().empty());
}

TEST_F(MailFailureTest, AllRecipientsRefused) {
  start({"--refuse", "gone@fire.test"});
  // The only recipient is refused, so no transaction delivers a message.
  expect_gave_up(send("gone@fire.test"), "gone@fire.test", "RCPT failed");
  EXPECT_TRUE(messages().empty());
}

// The group message went out, the individual one was refused: each new
// attempt opens a new connection and sends the group message again.
TEST_F(MailFailureTest, FailedIndividualSendRepeatsTheGroupSend) {
  // The server refuses the gateway address, which the "Verizon" setting sends alone after the
  // group.
  start({"--refuse", "5551230000@vtext.com"});
  settings_.change([](Settings& s) { s.email_send_sequential = "Verizon"; });
  expect_gave_up(send("chief@fire.test,5551230000@vtext.com"), "chief@fire.test,5551230000@vtext.com",
                 "RCPT failed");
  const auto sent = messages();
  // Each of the three attempts delivered the group message again before the refused individual
  // send, on a new connection each time.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& message : sent) EXPECT_THAT(recipients(message), ElementsAre("chief@fire.test"));
  EXPECT_EQ(server_->events("connect").size(), 3u);
}

// The envelope sender must be one bare address and the From header one
// address: anything else fails every attempt before a connection is made.
TEST_F(MailFailureTest, SenderSettingsThatAreNotOneAddress) {
  start({});
  struct Row {
    std::string name;
    std::string email_user;
    std::string email_from;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"command after a line break", "monitor@korvane.test\r\nRCPT TO:<evil@z.test>", FROM,
       "envelope sender"},
      {"a lone LF", "monitor@korvane.test\nRSET", FROM, "envelope sender"},
      {"a display name", "Monitor <monitor@korvane.test>", FROM, "envelope sender"},
      {"two addresses", "monitor@korvane.test evil@z.test", FROM, "envelope sender"},
      {"a header after a line break in From", USER, std::string(FROM) + "\r\nBcc: evil@z.test", "email_from"},
      {"two addresses in From", USER, "monitor@korvane.test, evil@z.test", "email_from"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the console keeps only this row's three retry lines for expect_gave_up.
    console_.str("");
    settings_.change([&](Settings& s) {
      s.email_user = row.email_user;
      s.email_from = row.email_from;
    });
    // The reason names the offending setting: the envelope sender for email_user, "email_from" for
    // the From value.
    expect_gave_up(send("chief@fire.test"), "chief@fire.test", row.reason);
    // A CR in a sender setting never reaches the log raw.
    EXPECT_EQ(console_.str().find('\r'), std::string::npos);
  }
  // None of the six rows got as far as a connection.
  EXPECT_TRUE(server_->events("connect").empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(MailFailureTest, ConnectionClosedDuringTheMessage) {
  start({"--drop-data"});
  // The server drops the connection during DATA, and any failure message is accepted.
  expect_gave_up(send("chief@fire.test"), "chief@fire.test", "");
  // One drop per attempt.
  EXPECT_EQ(server_->events("dropped").size(), 3u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(MailFailureTest, RefusedLogin) {
  // The server accepts only "right", while the settings carry "wrong".
  start({"--auth", "monitor@korvane.test:right"});
  settings_.change([](Settings& s) {
    s.email_authentication = 1;
    s.email_pwd = "wrong";
  });
  expect_gave_up(send("chief@fire.test"), "chief@fire.test", "Login denied");
  EXPECT_TRUE(logged("logging in"));
  // Exact matching keeps "logging in" from satisfying this check.
  EXPECT_FALSE(logged("logged in"));
  EXPECT_TRUE(messages().empty());
}

// libcurl would quietly skip a login the server does not offer; a message
// must not go out unauthenticated when a login is configured.
TEST_F(MailFailureTest, LoginConfiguredButNotOffered) {
  // Started without --auth, so the server offers no login at all.
  start({});
  settings_.change([](Settings& s) {
    s.email_authentication = 1;
    s.email_pwd = "s3cret";
  });
  expect_gave_up(send("chief@fire.test"), "chief@fire.test", "no login took place");
  EXPECT_TRUE(messages().empty());
}

TEST_F(MailFailureTest, CertificateFromAnUntrustedAuthority) {
  start({"--tls", "starttls"}, "STARTTLS");
  // Replaces the fixture's trusted authority with another one for the rest of this test.
  ScopedEnvironment distrust("KORVANE_CA_FILE", test_certificates().other_ca.string());
  expect_gave_up(send("chief@fire.test"), "chief@fire.test", "certificate");
  EXPECT_TRUE(logged("starting TLS"));
  // The TLS handshake starts but never completes.
  EXPECT_FALSE(logged("done starting TLS"));
  EXPECT_TRUE(messages().empty());
}

// A server that accepts the connection and never says a word ends each
// attempt after the time-out instead of holding the task.
TEST_F(MailFailureTest, ServerThatNeverAnswers) {
  start({});
  SilentPort silent;
  // The real server runs, but the sender is pointed at a port that accepts and stays silent.
  settings_.change([&](Settings& s) { s.email_port = silent.port(); });
  // Called directly with an empty body and no attachment, and with the pair {0.05, 1} in place of
  // the fixture's {0.05, 2}.
  const SendResult result = mail(settings_, log_, "chief@fire.test", "Engine 5", "", "", {0.05, 1});
  // "imeout" matches both "Timeout" and "timeout".
  expect_gave_up(result, "chief@fire.test", "imeout");
  // The server never greets, so setup never completes on any attempt.
  EXPECT_FALSE(logged("set up mail server"));
}

}  // namespace
}  // namespace korvane
