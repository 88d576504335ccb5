// The push services against one stand-in on loopback (HTTPS with the test
// authority) that serves all four at their documented paths, checks every
// request's fields on its own, walks an uploaded MP3 frame by frame, and
// answers as each service does, refusals included.
#include "notify/push_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <vector>

#include "alert/mp3_encoder.hpp"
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

// Most of these values go both to the test server on its command line and into the channels'
// settings, so a request passes only if a channel sends exactly them; several are also the strings
// the log test searches for.
constexpr const char* PUSHOVER_TOKEN = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
constexpr const char* PUSHOVER_USER = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
constexpr const char* BOT_TOKEN = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
constexpr const char* CHAT_ID = "-1001234567890";
constexpr const char* DISCORD_PATH = "/api/webhooks/1234567890/wHkToKeN-Of_Station7";
constexpr const char* NTFY_TOKEN = "tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2";
constexpr const char* NTFY_TOPIC = "korvane-station-7";
// Length of the test MP3; the Pushover and Telegram checks expect it in whole seconds, 6.4 showing
// as 6.
constexpr double RECORDING_SECONDS = 6.4;

// A real MP3 of a 1 kHz tone, as the recordings are made.
std::string tone_mp3(double seconds) {
  Mp3Encoder encoder(16);
  // 11025 samples per second, so 6.4 s gives 70560 samples; the cast drops any fraction.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 11025));
  // Each sample is 8000·sin(2π·1000·i/11025), a 1 kHz sine well inside the int16 range.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 11025));
  // finish() returns the encoded bytes as a string, which the constructor writes to disk.
  encoder.add(samples);
  return encoder.finish();
}

// Each test gets its own server process, scratch directory and MP3 file, plus a count of the
// requests it has already checked.
class PushServicesTest : public ::testing::Test {
 protected:
  PushServicesTest() {
    // The server's certificate and key come from the same test set whose CA the trust_ member
    // installs, so the channels' HTTPS checks succeed against localhost.
    const auto& certificates = test_certificates();
    // server_ is an optional so it can be started here in the body, after the certificates are
    // fetched and after trust_ has already set the CA variable.
    server_.emplace(
        "push_server.py",
        std::vector<std::string>{"--cert", certificates.server_certificate.string(), "--key",
                                 certificates.server_key.string(), "--pushover-token", PUSHOVER_TOKEN,
                                 "--pushover-user", PUSHOVER_USER, "--telegram-token", BOT_TOKEN, "--telegram-chat",
                                 CHAT_ID, "--discord-path", DISCORD_PATH, "--ntfy-token", NTFY_TOKEN});
    // The file must exist before any test, because recorded() reads its size from disk.
    write_file(mp3_, tone_mp3(RECORDING_SECONDS));
  }

  // The stand-in's address; a mode ("redirect", "huge", "lost") changes its answer.
  std::string base(const std::string& mode = "") const {
    return "https://localhost:" + std::to_string(server_->port()) + (mode.empty() ? "" : "/" + mode);
  }
  PushoverSettings pushover(const std::string& mode = "") const {
    // Priority 1 carries no repeats; the emergency case in the first test sets priority 2 with its
    // own retry and expire values.
    return {.token = PUSHOVER_TOKEN,
            .user = PUSHOVER_USER,
            .priority = 1,
            .retry_seconds = 60,
            .expire_seconds = 3600,
            .base_url = base(mode)};
  }
  NtfySettings ntfy(const std::string& mode = "") const {
    // Priority 4 arrives at the server as the string "4", as the ntfy test checks.
    return {.topic = NTFY_TOPIC, .priority = 4, .access_token = NTFY_TOKEN, .server = base(mode)};
  }
  TelegramSettings telegram(const std::string& mode = "") const {
    return {.bot_token = BOT_TOKEN, .chat_id = CHAT_ID, .base_url = base(mode)};
  }
  // The Discord channel takes one full URL, so the webhook path with its token goes after the mode
  // prefix.
  std::string discord(const std::string& mode = "") const { return base(mode) + DISCORD_PATH; }

  // The four channels, each at the stand-in with `mode`.
  std::vector<std::unique_ptr<PageChannel>> all_channels(const std::string& mode) const {
    // The order Pushover, ntfy, Telegram, Discord matters: the huge-answer test pairs its expected
    // results with the channels by position.
    std::vector<std::unique_ptr<PageChannel>> channels;
    channels.push_back(std::make_unique<PushoverChannel>(pushover(mode)));
    channels.push_back(std::make_unique<NtfyChannel>(ntfy(mode)));
    channels.push_back(std::make_unique<TelegramChannel>(telegram(mode)));
    channels.push_back(std::make_unique<DiscordChannel>(discord(mode)));
    return channels;
  }

  PageEvent found() const {
    // The quotes, en dash and umlaut check escaping and UTF-8 in every service; on_air's .9 is
    // dropped in Pushover's whole-second timestamp, 1714567890.
    return {.kind = PageEventKind::found,
            .toneset = "Tone3",
            .description = "Engine \"5\" – Müllheim",
            .on_air = 1714567890.9,
            .instance = "Station 7",
            .role = "primary",
            .recording = std::nullopt};
  }
  PageEvent recorded() const {
    // The recorded page is the found page plus the MP3 written by the constructor, with its size
    // taken from disk.
    PageEvent page = found();
    page.kind = PageEventKind::recorded;
    page.recording = EventRecording{
        .file = mp3_.string(), .duration_seconds = RECORDING_SECONDS, .size_bytes = std::filesystem::file_size(mp3_)};
    return page;
  }

  // This returns every request the server has logged since it started, not only new ones;
  // next_request uses seen_ to find the new one.
  std::vector<json> requests() const { return server_->events("request"); }
  // The one request the stand-in got since the last call, which it found
  // without fault.
  json next_request() {
    const std::vector<json> all = requests();
    // Exactly one new request is expected; none or several new requests fail this check.
    EXPECT_EQ(all.size(), seen_ + 1) << "expected one more request";
    // With no new request, an empty object comes back, so the caller's field checks fail instead
    // of indexing past the end.
    if (all.size() <= seen_) return json::object();
    const json request = all[seen_];
    // seen_ jumps to the full count, so if several requests arrived, the skipped ones are never
    // checked by a later call.
    seen_ = all.size();
    // "problems" lists what the server found wrong in the request; if the key is missing, that
    // counts as an empty list.
    EXPECT_EQ(request.value("problems", json::array()), json::array()) << request.dump();
    // Only the server's parsed view of the request is returned, not its method or path.
    return request.value("seen", json::object());
  }
  // The MP3 that arrived lasts about as long as the recording.
  static void expect_recording(const json& file) {
    // Inside a void helper, ASSERT returns from the helper only; the test goes on.
    ASSERT_TRUE(file.at("mp3").contains("seconds")) << file.dump();
    // A 0.5 s tolerance around 6.4 s, as measured by the server walking the frames.
    EXPECT_NEAR(file.at("mp3").at("seconds").get<double>(), RECORDING_SECONDS, 0.5) << file.dump();
    EXPECT_GT(file.at("mp3").at("frames").get<int>(), 100);
  }

  TempDir scratch_;
  // This depends on scratch_ being declared, and so built, before mp3_.
  const std::filesystem::path mp3_ = scratch_.path() / "Engine_5_2024_05_01.mp3";
  // Declared before server_, so the CA variable is set for the whole test and undone when the
  // fixture is destroyed.
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  std::optional<ServerProcess> server_;
  // This is the number of logged requests that next_request has already used.
  std::size_t seen_ = 0;
};

TEST_F(PushServicesTest, PushoverTakesBothPagesAsTextAndAnEmergencyWithItsRepeats) {
  PushoverChannel channel(pushover());
  const ChannelAttempt outcome = channel.attempt(found());
  EXPECT_TRUE(outcome.accepted) << outcome.detail;
  // A detail of "answered 200" shows the channel reports the HTTP status of the service's reply.
  EXPECT_EQ(outcome.detail, "answered 200");
  json seen = next_request();
  EXPECT_EQ(seen["title"], "Page: Engine \"5\" – Müllheim");
  EXPECT_EQ(seen["message"], push_notice(found()).text);
  EXPECT_EQ(seen["priority"], 1);
  EXPECT_EQ(seen["timestamp"], 1714567890);
  // "fields" is the sorted list of form field names; at priority 1, retry and expire are absent.
  EXPECT_EQ(seen["fields"], json({"message", "priority", "timestamp", "title", "token", "user"}));

  EXPECT_TRUE(channel.attempt(recorded()).accepted);
  seen = next_request();
  // The recording appears only as a text line, a file name and whole seconds; the field list stays
  // the same, so no file is uploaded.
  EXPECT_THAT(seen["message"].get<std::string>(), HasSubstr("\nRecording: Engine_5_2024_05_01.mp3, 6 s"));
  EXPECT_EQ(seen["fields"], json({"message", "priority", "timestamp", "title", "token", "user"}));

  // Priority 2 is the only case expected to carry retry and expire.
  PushoverSettings emergency = pushover();
  emergency.priority = 2;
  emergency.retry_seconds = 30;
  emergency.expire_seconds = 10800;
  EXPECT_TRUE(PushoverChannel(emergency).attempt(found()).accepted);
  seen = next_request();
  EXPECT_EQ(seen["priority"], 2);
  EXPECT_EQ(seen["retry"], 30);
  EXPECT_EQ(seen["expire"], 10800);
}

TEST_F(PushServicesTest, NtfyPostsTheFoundPageAndPutsTheRecording) {
  NtfyChannel channel(ntfy());
  EXPECT_TRUE(channel.attempt(found()).accepted);
  // The raw request is read before next_request, which still counts it as the new one.
  const json request = requests().at(0);
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], std::string("/") + NTFY_TOPIC);
  json seen = next_request();
  EXPECT_EQ(seen["title"], "Page: Engine \"5\" – Müllheim");
  EXPECT_EQ(seen["message"], push_notice(found()).text);
  // Priority arrives as a string, unlike Pushover's number.
  EXPECT_EQ(seen["priority"], "4");
  EXPECT_EQ(seen["tags"], "rotating_light");
  EXPECT_EQ(seen["authorization"], std::string("Bearer ") + NTFY_TOKEN);

  EXPECT_TRUE(channel.attempt(recorded()).accepted);
  // The found page goes out by POST, the recording by PUT with the file as its body.
  EXPECT_EQ(requests().at(1)["method"], "PUT");
  seen = next_request();
  EXPECT_EQ(seen["title"], "Recording: Engine \"5\" – Müllheim");
  EXPECT_EQ(seen["message"], push_notice(recorded()).text);
  EXPECT_EQ(seen["filename"], "Engine_5_2024_05_01.mp3");
  expect_recording(seen["attachment"]);
}

TEST_F(PushServicesTest, TelegramSendsTheMessageAndTheRecordingAsAudio) {
  TelegramChannel channel(telegram());
  const ChannelAttempt outcome = channel.attempt(found());
  EXPECT_TRUE(outcome.accepted) << outcome.detail;
  json seen = next_request();
  EXPECT_EQ(seen["method"], "sendMessage");
  EXPECT_EQ(seen["keys"], json({"chat_id", "text"}));
  // In sendMessage the server reads chat_id as a number; in sendAudio, below, it arrives as the
  // text CHAT_ID.
  EXPECT_EQ(seen["chat_id"], -1001234567890LL);
  EXPECT_EQ(seen["text"], push_notice(found()).text);

  EXPECT_TRUE(channel.attempt(recorded()).accepted);
  seen = next_request();
  EXPECT_EQ(seen["method"], "sendAudio");
  EXPECT_EQ(seen["chat_id"], CHAT_ID);
  EXPECT_EQ(seen["caption"], push_notice(recorded()).text);
  EXPECT_EQ(seen["title"], "Recording: Engine \"5\" – Müllheim");
  // 6.4 s is sent as a whole 6.
  EXPECT_EQ(seen["duration"], 6);
  EXPECT_EQ(seen["audio"]["filename"], "Engine_5_2024_05_01.mp3");
  EXPECT_EQ(seen["audio"]["content_type"], "audio/mpeg");
  expect_recording(seen["audio"]);
}

TEST_F(PushServicesTest, DiscordPostsContentThatPingsNobodyAndTheRecordingAsAFile) {
  PageEvent everyone = found();
  // A leading @everyone checks that the text goes out unchanged while mentions are switched off.
  everyone.description = "@everyone Engine 5";
  DiscordChannel channel(discord());
  const ChannelAttempt outcome = channel.attempt(everyone);
  EXPECT_TRUE(outcome.accepted) << outcome.detail;
  // Discord's webhook answers 204 with no body, and that still counts as accepted.
  EXPECT_EQ(outcome.detail, "answered 204");
  json seen = next_request();
  EXPECT_EQ(seen["payload"]["content"], push_notice(everyone).text);
  // An empty "parse" list tells Discord to resolve no mentions at all.
  EXPECT_EQ(seen["payload"]["allowed_mentions"], json::parse(R"({"parse": []})"));

  EXPECT_TRUE(channel.attempt(recorded()).accepted);
  seen = next_request();
  // With a recording, the request becomes a multipart form of the file plus payload_json.
  EXPECT_EQ(seen["fields"], json({"files[0]", "payload_json"}));
  EXPECT_EQ(seen["payload"]["content"], push_notice(recorded()).text);
  EXPECT_EQ(seen["payload"]["allowed_mentions"], json::parse(R"({"parse": []})"));
  EXPECT_EQ(seen["file"]["filename"], "Engine_5_2024_05_01.mp3");
  expect_recording(seen["file"]);
}

// Each service's own refusal reaches the attempt's detail.
TEST_F(PushServicesTest, ARefusalFailsTheAttemptWithTheServicesReason) {
  PushoverSettings other_token = pushover();
  other_token.token = "bzGDORePK8gMaC0QOYAMyEEuzJnyUi";
  NtfySettings no_token = ntfy();
  // With the access token cleared, no Authorization header is expected, and the server answers
  // 401.
  no_token.access_token.clear();
  TelegramSettings other_chat = telegram();
  // The server knows only CHAT_ID, so this chat is refused.
  other_chat.chat_id = "4242";
  const std::string not_mp3 = (scratch_.path() / "not_audio.mp3").string();
  // 5000 bytes of 'x' with an .mp3 name; the server finds no frame header at byte 0.
  write_file(not_mp3, std::string(5000, 'x'));
  PageEvent garbled = recorded();
  garbled.recording->file = not_mp3;

  // Case holds a unique_ptr, so each case is moved into the vector and bound by reference in the
  // loop.
  struct Case {
    std::unique_ptr<PageChannel> channel;
    PageEvent page;
    std::string detail;
  };
  std::vector<Case> cases;
  cases.push_back(
      {std::make_unique<PushoverChannel>(other_token), found(), "answered 400: application token is invalid"});
  cases.push_back({std::make_unique<NtfyChannel>(no_token), found(), "answered 401: unauthorized"});
  cases.push_back(
      {std::make_unique<TelegramChannel>(other_chat), found(), "answered 400: Bad Request: chat not found"});
  cases.push_back({std::make_unique<TelegramChannel>(telegram()), garbled,
                   "answered 400: Bad Request: audio is no MP3: no frame header at byte 0"});
  cases.push_back({std::make_unique<DiscordChannel>(base() + "/api/webhooks/1234567890/wrong"), found(),
                   "answered 401: Invalid Webhook Token"});
  for (auto& [channel, page, detail] : cases) {
    const ChannelAttempt outcome = channel->attempt(page);
    EXPECT_FALSE(outcome.accepted) << channel->name();
    EXPECT_EQ(outcome.detail, detail) << channel->name();
  }
  // Exactly one request reached the server per case: every refusal was answered, and attempt made
  // no second try.
  EXPECT_EQ(requests().size(), cases.size());
}

TEST_F(PushServicesTest, SettingsOutOfRangeSendNothing) {
  PushoverSettings loud = pushover();
  // Priority 3 is outside Pushover's range of -2 to 2, so the channel refuses before any request.
  loud.priority = 3;
  NtfySettings silent = ntfy();
  silent.priority = 0;
  TelegramSettings path_in_token = telegram();
  // A token holding "/" and ".." would change the request path, so it is refused.
  path_in_token.bot_token = "123:abc/../../1/messages.json";
  const std::pair<std::unique_ptr<PageChannel>, std::string> cases[] = {
      {std::make_unique<PushoverChannel>(loud), pushover_priority_problem(3)},
      {std::make_unique<NtfyChannel>(silent), ntfy_priority_problem(0)},
      {std::make_unique<TelegramChannel>(path_in_token), telegram_token_problem(path_in_token.bot_token)},
      {std::make_unique<DiscordChannel>("ftp://localhost/api/webhooks/1/x"),
       "the Discord webhook URL is refused: it is neither an http nor an https URL"},
  };
  for (const auto& [channel, problem] : cases) {
    const ChannelAttempt outcome = channel->attempt(found());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.detail, problem);
  }
  // No case reaches the server; each problem is found from the settings alone.
  EXPECT_TRUE(requests().empty());
}

TEST_F(PushServicesTest, ARedirectIsNotFollowed) {
  for (const auto& channel : all_channels("redirect")) {
    const ChannelAttempt outcome = channel->attempt(found());
    EXPECT_FALSE(outcome.accepted) << channel->name();
    // The detail shows the redirect's target cut short with "…" and says it is not followed.
    EXPECT_EQ(outcome.detail, "answered 302 (a redirect to https://elsewhere.example/…, which is not followed)")
        << channel->name();
  }
  // One request per channel, each at the redirect prefix, shows that no second request followed
  // the 302.
  EXPECT_EQ(requests().size(), 4u) << "a redirect was followed";
  for (const json& request : requests()) EXPECT_EQ(request["mode"], "redirect");
}

// The stand-in answers 10 MB; only 64 kB are read. Pushover and Telegram
// cannot be told to have taken the page from a cut answer, ntfy and Discord
// need no more than the status.
TEST_F(PushServicesTest, AHugeAnswerIsReadOnlyUpToTheCap) {
  // The cap is 65536 bytes; past it, the rest of the answer is not read.
  const std::string cut = "answered 200 (an answer longer than 65536 bytes, read no further)";
  // Pushover and Telegram need a success field in the body, which the cut answer cannot confirm;
  // ntfy and Discord go by status alone.
  const std::pair<bool, std::string> expected[] = {
      {false, cut + ", but the answer does not say \"status\": 1"},
      {true, cut},
      {false, cut + ", but the answer does not say \"ok\": true"},
      {true, cut},
  };
  const auto channels = all_channels("huge");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ChannelAttempt outcome = channels[i]->attempt(found());
    EXPECT_EQ(outcome.accepted, expected[i].first) << channels[i]->name();
    EXPECT_EQ(outcome.detail, expected[i].second) << channels[i]->name();
  }
  EXPECT_EQ(requests().size(), 4u);
}

// A proxy that repeats the path it was asked for in its error, and the
// retries' log lines: no token reaches the log or a channel's name.
TEST_F(PushServicesTest, NoTokenReachesTheLogOrAName) {
  std::ostringstream console;
  Logger log(console, scratch_.path(), now_seconds());
  // Two zero waits let send_page_event retry at once; each failing channel makes three tries, the
  // first plus one per wait.
  const double no_waits[] = {0, 0};
  // "lost" comes first, so the failing retries are logged before the successful sends.
  for (const std::string mode : {"lost", ""}) {
    for (const auto& channel : all_channels(mode)) {
      const SendResult result = send_page_event(*channel, recorded(), log, no_waits);
      EXPECT_EQ(result.status, mode.empty() ? SendStatus::sent : SendStatus::failed) << channel->name();
      // The channel's name and the result text are checked together; "AAHdq" and "wHkToKeN" are
      // pieces of the bot token and of the Discord path.
      EXPECT_THAT(channel->name() + result.text,
                  AllOf(Not(HasSubstr(PUSHOVER_TOKEN)), Not(HasSubstr(PUSHOVER_USER)), Not(HasSubstr("AAHdq")),
                        Not(HasSubstr("wHkToKeN")), Not(HasSubstr(NTFY_TOKEN)), Not(HasSubstr(NTFY_TOPIC))));
    }
  }
  EXPECT_THAT(console.str(),
              AllOf(Not(HasSubstr(PUSHOVER_TOKEN)), Not(HasSubstr(PUSHOVER_USER)), Not(HasSubstr("AAHdq")),
                    Not(HasSubstr("wHkToKeN")), Not(HasSubstr(NTFY_TOKEN)), Not(HasSubstr(NTFY_TOPIC))));
  // The proxy did repeat the paths: the log shows where they were hidden.
  EXPECT_THAT(console.str(), AllOf(HasSubstr("no route for /lost/bot(hidden)/sendAudio"),
                                   HasSubstr("no route for (hidden)"), HasSubstr("no route for /lost/(hidden)")));
  // Lost mode makes 4 channels × 3 tries = 12 requests; the normal pass makes 4 more, one each.
  EXPECT_EQ(requests().size(), 4u * 3 + 4);
}

}  // namespace
}  // namespace korvane
