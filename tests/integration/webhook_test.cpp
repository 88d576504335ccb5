// Webhooks against a receiver stand-in on loopback (HTTPS with the test
// authority) that checks the signature and parses the body on its own, as
// a receiver would: the notices, the recording, and each way a receiver can
// fail or misbehave.
#include "notify/webhook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* SECRET = "shared secret of Station 7";

// Prints each digest byte as two hex digits, high half first; the shift and mask give ints from 0
// to 15, so a leading zero stays (0x0a prints as "0a"). The result is the 64-character lowercase
// form the receiver reports for the audio part.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::ostringstream hex;
  for (const unsigned char byte : digest) hex << std::hex << (byte >> 4) << (byte & 0x0f);
  return hex.str();
}

// Until start() runs, receiver_ is empty, so url(), requests() and the port lookup must come after
// start() in every test.
class WebhookTest : public ::testing::Test {
 protected:
  // The receiver reads the script file at launch, so the file is written before the process is
  // started.
  void start(const json& script) {
    const auto script_file = scratch_.path() / "script.json";
    write_file(script_file, script.dump());
    const auto& certificates = test_certificates();
    receiver_.emplace(
        "webhook_server.py",
        std::vector<std::string>{"--secret", SECRET, "--script", script_file.string(), "--cert",
                                 certificates.server_certificate.string(), "--key", certificates.server_key.string()});
  }
  std::string url(const std::string& path = "/hooks/k7") const {
    return "https://localhost:" + std::to_string(receiver_->port()) + path;
  }
  std::vector<json> requests() const { return receiver_->events("request"); }
  std::vector<std::string> log_lines() const { return lines_of(console_.str()); }

  // The description holds quotes, a non-ASCII dash and an umlaut, and on_air has a fraction, so
  // JSON escaping, log quoting and number formatting are all exercised.
  PageEvent notice() const {
    return {.kind = PageEventKind::found,
            .toneset = "Tone3",
            .description = "Engine \"5\" – Müllheim",
            .on_air = 1714567890.9,
            .instance = "Station 7",
            .role = "primary",
            .recording = std::nullopt};
  }

  // Members are built in declaration order: scratch_ and console_ must come before log_, which
  // writes to both.
  TempDir scratch_;
  std::ostringstream console_;
  Logger log_{console_, scratch_.path(), now_seconds()};
  // Points KORVANE_CA_FILE at the test authority for each test, so the channel accepts the
  // receiver's certificate.
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  std::optional<ServerProcess> receiver_;
};

TEST_F(WebhookTest, AFoundPageArrivesSignedAsJson) {
  // Each script entry answers one incoming request, in order.
  start(json::array({{{"status", 204}}}));
  WebhookChannel channel(url(), SECRET);

  const double before = now_seconds();
  const ChannelAttempt outcome = channel.attempt(notice());

  EXPECT_TRUE(outcome.accepted) << outcome.detail;
  EXPECT_EQ(outcome.detail, "answered 204");
  ASSERT_EQ(requests().size(), 1u);
  const json request = requests().front();
  EXPECT_EQ(request.at("path"), "/hooks/k7");
  EXPECT_EQ(request.at("content_type"), "application/json");
  EXPECT_EQ(request.at("korvane_event"), "page");
  // The receiver checks the signature itself against the same SECRET passed at launch.
  EXPECT_TRUE(request.at("signature_valid"));
  const double stamped = std::stod(request.at("timestamp").get<std::string>());
  // The floor lets a whole-second stamp pass: with before = 100.7, a stamp of "100" is still in
  // range.
  EXPECT_GE(stamped, std::floor(before));
  EXPECT_LE(stamped, now_seconds());
  EXPECT_EQ(request.at("notice"), event_json(notice()));
}

TEST_F(WebhookTest, ARecordedPageCarriesTheRecordingByteForByte) {
  start(json::array({{{"status", 200}, {"body", "ok"}}}));
  // A real MP3 is not needed to show the bytes arrive unchanged; these hold
  // what a careless multipart writer breaks: CR LF, dashes, NUL and 0xff.
  std::string audio;
  // Since 7919 is odd, every 256 consecutive indexes give each byte value once; i = 1 gives 239.
  for (int i = 0; i < 200000; ++i) audio += static_cast<char>((i * 7919) % 256);
  audio += "\r\n--\r\n";
  const auto mp3 = scratch_.path() / "Engine_5_2024_05_01.mp3";
  write_file(mp3, audio);
  PageEvent recorded = notice();
  recorded.kind = PageEventKind::recorded;
  recorded.recording = EventRecording{.file = mp3.string(), .duration_seconds = 50, .size_bytes = audio.size()};

  WebhookChannel channel(url(), SECRET);
  EXPECT_TRUE(channel.attempt(recorded).accepted);

  ASSERT_EQ(requests().size(), 1u);
  const json request = requests().front();
  EXPECT_THAT(request.at("content_type").get<std::string>(), HasSubstr("multipart/form-data; boundary="));
  EXPECT_EQ(request.at("korvane_event"), "page.recorded");
  EXPECT_TRUE(request.at("signature_valid"));
  EXPECT_EQ(request.at("notice"), event_json(recorded));
  // The part's filename is only the last path component of the recording file.
  EXPECT_EQ(request.at("audio").at("filename"), "Engine_5_2024_05_01.mp3");
  EXPECT_EQ(request.at("audio").at("content_type"), "audio/mpeg");
  EXPECT_EQ(request.at("audio").at("size"), audio.size());
  EXPECT_EQ(request.at("audio").at("sha256"), sha256_hex(audio));
}

TEST_F(WebhookTest, AWrongSecretIsWhatTheReceiverSees) {
  start(json::array({{{"status", 200}}}));
  // The receiver still records the request and answers 200, so only signature_valid shows the
  // mismatch.
  WebhookChannel channel(url(), "another secret");
  channel.attempt(notice());
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(requests().front().at("signature_valid"));
}

// Each answer the receiver gives, and what the attempt makes of it.
TEST_F(WebhookTest, RedirectsErrorsHugeAnswersAndSilenceEachEndTheAttempt) {
  // Four scripted answers for four attempts on one channel; the last never answers.
  start(json::array({
      {{"status", 302}, {"location", "https://elsewhere.example/steal?token=1"}},
      {{"status", 500}, {"body", "down for maintenance"}},
      {{"status", 200}, {"bytes", 10 * 1024 * 1024}},
      {{"hang", true}},
  }));
  // The short limits keep the hanging answer from stalling the test for long.
  WebhookChannel channel(url(), SECRET, WebhookLimits{.timeout_seconds = 1, .deadline_seconds = 3});

  const ChannelAttempt redirected = channel.attempt(notice());
  EXPECT_FALSE(redirected.accepted);
  EXPECT_EQ(redirected.detail, "answered 302 (a redirect to https://elsewhere.example/…, which is not followed)");
  EXPECT_EQ(requests().size(), 1u) << "the redirect was followed";

  const ChannelAttempt refused = channel.attempt(notice());
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.detail, "answered 500");

  // The receiver took the page; only the rest of its answer is left unread.
  const ChannelAttempt huge = channel.attempt(notice());
  EXPECT_TRUE(huge.accepted);
  // A 200 status is enough to accept; the 10 MiB body is read only up to 65536 bytes.
  EXPECT_EQ(huge.detail, "answered 200 (an answer longer than 65536 bytes, read no further)");

  const ChannelAttempt silent = channel.attempt(notice());
  EXPECT_FALSE(silent.accepted);
  // "imeout" matches both "Timeout" and "timeout".
  EXPECT_THAT(silent.detail, HasSubstr("imeout"));
  // The hanging request still reached the receiver, so all four were recorded.
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(WebhookTest, AnUntrustedReceiverOrAUrlThatIsNoWebhookGetsNothing) {
  start(json::array({{{"status", 200}}}));
  {
    // The block scope ends this override before the ftp case, which then runs under the fixture's
    // own authority again.
    ScopedEnvironment other{"KORVANE_CA_FILE", test_certificates().other_ca.string()};
    const ChannelAttempt untrusted = WebhookChannel(url(), SECRET).attempt(notice());
    EXPECT_FALSE(untrusted.accepted);
  }
  const ChannelAttempt ftp =
      WebhookChannel("ftp://localhost:" + std::to_string(receiver_->port()) + "/x", SECRET).attempt(notice());
  EXPECT_FALSE(ftp.accepted);
  EXPECT_EQ(ftp.detail, "the webhook URL is refused: it is neither an http nor an https URL");
  // Neither case reaches the receiver: one fails at the handshake, the other is refused before any
  // connection.
  EXPECT_TRUE(requests().empty());
}

TEST_F(WebhookTest, SendingRetriesUntilTheReceiverTakesItAndLogsNoToken) {
  start(json::array({{{"status", 503}}, {{"status", 502}}, {{"status", 200}}}));
  WebhookChannel channel(url("/hooks/k7?token=hidden-token"), SECRET);
  // Two zero waits, one before each retry, so three attempts run without sleeping.
  const double no_waits[] = {0, 0};

  const SendResult result = send_page_event(channel, notice(), log_, no_waits);

  EXPECT_EQ(result.status, SendStatus::sent);
  EXPECT_EQ(requests().size(), 3u);
  // The logged URL keeps scheme, host and port and replaces the path and query with "/…", which
  // hides the token.
  const std::string shown = "webhook https://localhost:" + std::to_string(receiver_->port()) + "/…";
  EXPECT_THAT(
      log_lines(),
      ElementsAre(shown + ": attempt 1 of 3 at the page notice of \"Engine \"5\" – Müllheim\" failed: answered 503",
                  HasSubstr("attempt 2 of 3"),
                  shown + ": page notice of \"Engine \"5\" – Müllheim\" accepted, answered 200"));
  EXPECT_THAT(console_.str(), AllOf(Not(HasSubstr("hidden-token")), Not(HasSubstr(SECRET))));
}

TEST_F(WebhookTest, AReceiverThatNeverTakesItFailsAfterThreeAttempts) {
  start(json::array({{{"status", 500}}}));
  WebhookChannel channel(url(), SECRET);
  const double no_waits[] = {0, 0};

  const SendResult result = send_page_event(channel, notice(), log_, no_waits);

  EXPECT_EQ(result.status, SendStatus::failed);
  EXPECT_EQ(requests().size(), 3u);
  // Three failed attempts give one log line each, and no further line is logged for the give-up.
  EXPECT_EQ(log_lines().size(), 3u);
}

}  // namespace
}  // namespace korvane
