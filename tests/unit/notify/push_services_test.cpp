// The push services' requests field by field against what each service
// documents, the one notice text they share and its cutting to each
// service's limits, what their answers mean, and the settings they refuse;
// without a network.
#include "notify/push_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/text_lines.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using namespace test_support;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* PUSHOVER_TOKEN = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
constexpr const char* PUSHOVER_USER = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
constexpr const char* BOT_TOKEN = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
constexpr const char* FOUND_TEXT =
    "Page: Engine \"5\" – Müllheim\nTone set: Tone3\nOn the air: 2024-05-01 12:51:30 UTC\n"
    "Instance: Station 7 (primary)";

PageEvent found_page() {
  return {.kind = PageEventKind::found,
          .toneset = "Tone3",
          .description = "Engine \"5\" – Müllheim",
          .on_air = 1714567890.9,  // 2024-05-01 12:51:30.9 UTC
          .instance = "Station 7",
          .role = "primary",
          .recording = std::nullopt};
}

// A recorded page whose recording holds bytes a careless writer breaks.
class RecordedPage : public ::testing::Test {
 protected:
  RecordedPage() { write_file(mp3_, audio_); }

  PageEvent recorded(const std::string& description = "Engine \"5\" – Müllheim") const {
    PageEvent page = found_page();
    page.kind = PageEventKind::recorded;
    page.description = description;
    page.recording = EventRecording{.file = mp3_.string(), .duration_seconds = 74.6, .size_bytes = audio_.size()};
    return page;
  }

  TempDir scratch_;
  const std::filesystem::path mp3_ = scratch_.path() / "Engine_5_2024_05_01.mp3";
  const std::string audio_ = std::string("\xff\xf3\x14\xc4\r\n--\0\"x", 11);
};

// Characters as the services count them: UTF-16 code units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80) units += byte >= 0xf0 ? 2 : 1;
  }
  return units;
}

std::string header(const HttpRequest& request, std::string_view name) {
  for (const std::string& line : request.headers)
    if (line.starts_with(std::string(name) + ": ")) return line.substr(name.size() + 2);
  return "(none)";
}

// RFC 2047 encoded words as ntfy reads them: each "=?UTF-8?B?…?=" decoded,
// the blanks between them dropped.
std::string decoded_words(const std::string& value) {
  if (!value.starts_with("=?")) return value;
  std::string text;
  std::istringstream words(value);
  for (std::string word; words >> word;) {
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    const auto bytes = base64_decode(word.substr(10, word.size() - 12));
    EXPECT_TRUE(bytes && is_utf8(*bytes)) << word << " is not whole UTF-8 characters";
    text += bytes.value_or("");
  }
  return text;
}

const FormPart* part(const HttpRequest& request, std::string_view name) {
  for (const FormPart& candidate : request.parts)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

TEST(PushNotice, SaysWhichPageWhenAndWhereAndARecordingsLength) {
  const PushNotice found = push_notice(found_page());
  EXPECT_EQ(found.title, "Page: Engine \"5\" – Müllheim");
  EXPECT_EQ(found.text, FOUND_TEXT);

  const std::tuple<double, std::string> lengths[] = {{74.6, "1 min 15 s"}, {59.4, "59 s"}, {0.2, "0 s"}};
  for (const auto& [seconds, shown] : lengths) {
    PageEvent recorded = found_page();
    recorded.kind = PageEventKind::recorded;
    recorded.recording = EventRecording{.file = "./audio/Engine_5.mp3", .duration_seconds = seconds, .size_bytes = 1};
    const PushNotice notice = push_notice(recorded);
    EXPECT_EQ(notice.title, "Recording: Engine \"5\" – Müllheim");
    EXPECT_EQ(notice.text, std::string(FOUND_TEXT) + "\nRecording: Engine_5.mp3, " + shown);
  }
}

TEST(PushNotice, NamesStayOneLineOfValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"Engine 5\r\nBcc: all\tcrews", "Engine 5  Bcc: all crews"},
      {"M\xfcllheim \xff", "M\xef\xbf\xbdllheim \xef\xbf\xbd"},  // Latin-1 from a hand-edited file
      {"Zug 1 \xe6\xb6\x88\xe9\x98\xb2", "Zug 1 \xe6\xb6\x88\xe9\x98\xb2"},
  };
  for (const auto& [description, shown] : cases) {
    PageEvent page = found_page();
    page.description = description;
    page.instance = description;
    const PushNotice notice = push_notice(page);
    EXPECT_EQ(notice.title, "Page: " + shown);
    EXPECT_THAT(notice.text, HasSubstr("\nInstance: " + shown + " (primary)"));
    EXPECT_TRUE(is_utf8(notice.text));
    EXPECT_EQ(std::count(notice.text.begin(), notice.text.end(), '\n'), 3) << notice.text;
  }
}

TEST(FitText, CutsOnCharacterBoundariesAndMarksTheCut) {
  const std::tuple<std::string, std::size_t, TextMeasure, std::string> cases[] = {
      {"Engine", 6, TextMeasure::characters, "Engine"}, {"Engine 5", 6, TextMeasure::characters, "Engin…"},
      {"Müller", 6, TextMeasure::characters, "Müller"},  // 7 bytes, 6 characters
      {"Müller", 6, TextMeasure::bytes, "Mü…"},          // 1 + 2 + 3 bytes
      {"Müller", 5, TextMeasure::bytes, "M…"},           // "ü" would split
      {"ab🚒", 4, TextMeasure::characters, "ab🚒"},        // the engine is two UTF-16 units
      {"ab🚒cd", 4, TextMeasure::characters, "ab…"},     {"ab🚒cd", 5, TextMeasure::characters, "ab🚒…"},
      {"Süd", 0, TextMeasure::characters, ""},          {"Süd", 2, TextMeasure::bytes, ""},  // no room for the mark
  };
  for (const auto& [text, limit, measure, fitted] : cases) {
    const std::string result = fit_text(text, limit, measure);
    EXPECT_EQ(result, fitted) << text << " in " << limit;
    EXPECT_TRUE(is_utf8(result)) << text << " in " << limit;
    EXPECT_LE(measure == TextMeasure::bytes ? result.size() : utf16_units(result), limit);
  }
}

TEST(PushoverRequest, IsTheDocumentedFormWithRepeatsOnlyForEmergencies) {
  PushoverSettings settings{.token = PUSHOVER_TOKEN,
                            .user = PUSHOVER_USER,
                            .priority = 1,
                            .retry_seconds = 60,
                            .expire_seconds = 3600,
                            .base_url = "https://push.example/"};
  const std::vector<FormPart> common = {
      {.name = "token", .data = PUSHOVER_TOKEN, .filename = {}, .content_type = {}},
      {.name = "user", .data = PUSHOVER_USER, .filename = {}, .content_type = {}},
      {.name = "title", .data = "Page: Engine \"5\" – Müllheim", .filename = {}, .content_type = {}},
      {.name = "message", .data = FOUND_TEXT, .filename = {}, .content_type = {}},
  };
  const auto with = [&](std::vector<FormPart> more) {
    std::vector<FormPart> parts = common;
    for (auto& extra : more) parts.push_back(std::move(extra));
    return parts;
  };
  const auto field = [](std::string name, std::string data) {
    return FormPart{.name = std::move(name), .data = std::move(data), .filename = {}, .content_type = {}};
  };

  const HttpRequest high = pushover_request(settings, found_page());
  EXPECT_EQ(high.method, "POST");
  EXPECT_EQ(high.url, "https://push.example/1/messages.json");
  EXPECT_EQ(high.parts, with({field("priority", "1"), field("timestamp", "1714567890")}));

  settings.priority = 2;
  settings.retry_seconds = 45;
  settings.expire_seconds = 10800;
  EXPECT_EQ(
      pushover_request(settings, found_page()).parts,
      with({field("priority", "2"), field("timestamp", "1714567890"), field("retry", "45"), field("expire", "10800")}));
}

TEST_F(RecordedPage, PushoverNamesTheRecordingInTextAndAttachesNothing) {
  const HttpRequest request = pushover_request({.token = PUSHOVER_TOKEN,
                                                .user = PUSHOVER_USER,
                                                .priority = 0,
                                                .retry_seconds = 60,
                                                .expire_seconds = 3600,
                                                .base_url = PUSHOVER_URL},
                                               recorded());
  EXPECT_EQ(request.url, "https://api.pushover.net/1/messages.json");
  EXPECT_THAT(part(request, "message")->data, EndsWith("\nRecording: Engine_5_2024_05_01.mp3, 1 min 15 s"));
  EXPECT_EQ(part(request, "title")->data, "Recording: Engine \"5\" – Müllheim");
  for (const FormPart& each : request.parts) {
    EXPECT_TRUE(each.filename.empty()) << each.name;
    EXPECT_EQ(each.data.find(audio_), std::string::npos) << each.name;
  }
}

TEST(NtfyRequest, PostsTheTextWithItsHeadersInPrintableAscii) {
  const NtfySettings settings{
      .topic = "korvane-station-7", .priority = 5, .access_token = "tk_k7secret", .server = "https://ntfy.example"};
  const HttpRequest request = ntfy_request(settings, found_page());
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://ntfy.example/korvane-station-7");
  EXPECT_EQ(request.body, FOUND_TEXT);
  EXPECT_EQ(decoded_words(header(request, "Title")), "Page: Engine \"5\" – Müllheim");
  EXPECT_EQ(header(request, "Priority"), "5");
  EXPECT_EQ(header(request, "Tags"), "rotating_light");
  EXPECT_EQ(header(request, "Authorization"), "Bearer tk_k7secret");
  EXPECT_EQ(header(request, "Content-Type"), "text/plain; charset=utf-8");

  const HttpRequest public_topic =
      ntfy_request({.topic = "k7", .priority = 3, .access_token = {}, .server = NTFY_URL}, found_page());
  EXPECT_EQ(public_topic.url, "https://ntfy.sh/k7");
  EXPECT_EQ(header(public_topic, "Authorization"), "(none)");
}

TEST_F(RecordedPage, NtfyPutsTheRecordingAndCarriesTheTextInAnEncodedHeader) {
  const NtfySettings settings{.topic = "k7", .priority = 4, .access_token = {}, .server = NTFY_URL};
  const HttpRequest request = ntfy_request(settings, recorded("Löschzug \"Süd\"\r\nX-Injected: 1 =?x?="));
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.body, audio_);
  EXPECT_EQ(header(request, "Filename"), "Engine_5_2024_05_01.mp3");
  EXPECT_EQ(header(request, "Content-Type"), "audio/mpeg");
  EXPECT_EQ(header(request, "Tags"), "loud_sound");
  EXPECT_EQ(decoded_words(header(request, "Title")), "Recording: Löschzug \"Süd\"  X-Injected: 1 =?x?=");
  EXPECT_EQ(decoded_words(header(request, "Message")),
            push_notice(recorded("Löschzug \"Süd\"\r\nX-Injected: 1 =?x?=")).text);
  for (const std::string& line : request.headers) {
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; })) << line;
    EXPECT_THAT(line, Not(HasSubstr("X-Injected")));
  }
}

TEST(TelegramRequest, SendsTheTextAsJsonToTheBotsSendMessage) {
  TelegramSettings settings{.bot_token = BOT_TOKEN, .chat_id = "-1001234567890", .base_url = "https://tg.example"};
  const HttpRequest request = telegram_request(settings, found_page());
  EXPECT_EQ(request.url, std::string("https://tg.example/bot") + BOT_TOKEN + "/sendMessage");
  EXPECT_THAT(request.headers, ElementsAre("Content-Type: application/json"));
  const json message = json::parse(request.body);
  EXPECT_EQ(message, json({{"chat_id", -1001234567890LL}, {"text", FOUND_TEXT}}));
  EXPECT_TRUE(message["chat_id"].is_number_integer());

  settings.chat_id = "@korvane_pages";
  EXPECT_EQ(json::parse(telegram_request(settings, found_page()).body)["chat_id"], "@korvane_pages");
}

TEST_F(RecordedPage, TelegramSendsTheRecordingAsAudioWithItsCaption) {
  const TelegramSettings settings{.bot_token = BOT_TOKEN, .chat_id = "4242", .base_url = TELEGRAM_URL};
  const HttpRequest request = telegram_request(settings, recorded());
  EXPECT_EQ(request.url, std::string("https://api.telegram.org/bot") + BOT_TOKEN + "/sendAudio");
  const auto field = [](std::string name, std::string data) {
    return FormPart{.name = std::move(name), .data = std::move(data), .filename = {}, .content_type = {}};
  };
  EXPECT_THAT(request.parts, ElementsAre(field("chat_id", "4242"),
                                         FormPart{.name = "audio",
                                                  .data = audio_,
                                                  .filename = "Engine_5_2024_05_01.mp3",
                                                  .content_type = "audio/mpeg"},
                                         field("caption", push_notice(recorded()).text), field("duration", "75"),
                                         field("title", "Recording: Engine \"5\" – Müllheim")));
}

TEST(DiscordRequest, PostsContentThatCanMentionNobody) {
  PageEvent page = found_page();
  page.description = "@everyone \"Engine 5\"\n<@&123> \\ end";
  const HttpRequest request = discord_request("https://discord.example/api/webhooks/1/abc", page);
  EXPECT_EQ(request.url, "https://discord.example/api/webhooks/1/abc");
  EXPECT_THAT(request.headers, ElementsAre("Content-Type: application/json"));
  const json payload = json::parse(request.body);  // throws on invalid JSON
  EXPECT_EQ(payload["content"], push_notice(page).text);
  EXPECT_THAT(payload["content"].get<std::string>(), HasSubstr("@everyone \"Engine 5\" <@&123> \\ end"));
  EXPECT_EQ(payload["allowed_mentions"], json::parse(R"({"parse": []})"));
}

TEST_F(RecordedPage, DiscordSendsThePayloadAndTheRecordingAsFiles) {
  const HttpRequest request = discord_request("https://discord.example/api/webhooks/1/abc", recorded());
  ASSERT_EQ(request.parts.size(), 2u);
  EXPECT_EQ(request.parts[0].name, "payload_json");
  EXPECT_EQ(request.parts[0].content_type, "application/json");
  EXPECT_EQ(json::parse(request.parts[0].data),
            json({{"content", push_notice(recorded()).text},
                  {"allowed_mentions", {{"parse", json::array()}}},
                  {"attachments", json::array({{{"id", 0}, {"filename", "Engine_5_2024_05_01.mp3"}}})}}));
  EXPECT_EQ(
      request.parts[1],
      (FormPart{
          .name = "files[0]", .data = audio_, .filename = "Engine_5_2024_05_01.mp3", .content_type = "audio/mpeg"}));
}

TEST_F(RecordedPage, ARecordingThatCannotBeReadMakesNoRequest) {
  PageEvent page = recorded();
  page.recording->file = (scratch_.path() / "gone.mp3").string();
  EXPECT_THROW(discord_request("https://discord.example/api/webhooks/1/abc", page), Failure);
  EXPECT_THROW(telegram_request({.bot_token = BOT_TOKEN, .chat_id = "1", .base_url = TELEGRAM_URL}, page), Failure);
  EXPECT_THROW(ntfy_request({.topic = "k7", .priority = 3, .access_token = {}, .server = NTFY_URL}, page), Failure);
}

// A description far past every limit, in characters of two, three and four
// bytes: each service gets at most its limit, cut between characters.
TEST_F(RecordedPage, LongNonAsciiTextsAreCutToEachServicesLimit) {
  std::string description;
  while (description.size() < 20000) description += "Löschzug Süd – 消防 🚒 ";
  PageEvent found = found_page();
  found.description = description;
  const PageEvent with_recording = recorded(description);
  const auto expect_cut = [](const std::string& text, std::size_t limit, TextMeasure measure, const char* what) {
    EXPECT_TRUE(is_utf8(text)) << what;
    EXPECT_LE(measure == TextMeasure::bytes ? text.size() : utf16_units(text), limit) << what;
    EXPECT_GE(utf16_units(text), limit / 4 - 2) << what << " was cut far shorter than its limit";
    EXPECT_THAT(text, EndsWith("…")) << what;
  };

  const PushoverSettings pushover{.token = PUSHOVER_TOKEN,
                                  .user = PUSHOVER_USER,
                                  .priority = 0,
                                  .retry_seconds = 60,
                                  .expire_seconds = 3600,
                                  .base_url = PUSHOVER_URL};
  const HttpRequest pushed = pushover_request(pushover, found);
  expect_cut(part(pushed, "title")->data, PUSH_TITLE_CHARACTERS, TextMeasure::characters, "pushover title");
  expect_cut(part(pushed, "message")->data, PUSHOVER_MESSAGE_CHARACTERS, TextMeasure::characters, "pushover message");

  const TelegramSettings telegram{.bot_token = BOT_TOKEN, .chat_id = "1", .base_url = TELEGRAM_URL};
  expect_cut(json::parse(telegram_request(telegram, found).body)["text"], TELEGRAM_MESSAGE_CHARACTERS,
             TextMeasure::characters, "telegram text");
  expect_cut(part(telegram_request(telegram, with_recording), "caption")->data, TELEGRAM_CAPTION_CHARACTERS,
             TextMeasure::characters, "telegram caption");

  expect_cut(json::parse(discord_request("https://d.example/x", found).body)["content"], DISCORD_CONTENT_CHARACTERS,
             TextMeasure::characters, "discord content");

  const HttpRequest ntfy = ntfy_request({.topic = "k7", .priority = 3, .access_token = {}, .server = NTFY_URL}, found);
  expect_cut(ntfy.body, NTFY_MESSAGE_BYTES, TextMeasure::bytes, "ntfy message");
  expect_cut(decoded_words(header(ntfy, "Title")), PUSH_TITLE_CHARACTERS, TextMeasure::characters, "ntfy title");
}

TEST(PushVerdict, EachServiceSaysInItsOwnWayWhetherItTookThePage) {
  const ChannelLimits limits;
  const std::tuple<PushService, long, std::string, bool, bool, std::string> cases[] = {
      {PushService::pushover, 200, R"({"status":1,"request":"647d2300"})", false, true, "answered 200"},
      {PushService::pushover, 200, R"({"status":0})", false, false,
       R"(answered 200, but the answer does not say "status": 1)"},
      {PushService::pushover, 200, R"({"status":"1"})", false, false,
       R"(answered 200, but the answer does not say "status": 1)"},
      {PushService::pushover, 400, R"({"token":"invalid","errors":["application token is invalid","user missing"]})",
       false, false, "answered 400: application token is invalid; user missing"},
      {PushService::pushover, 200, R"({"status":1,"padd)", true, false,
       "answered 200 (an answer longer than 65536 bytes, read no further), but the answer does not say \"status\": 1"},
      {PushService::telegram, 200, R"({"ok":true,"result":{}})", false, true, "answered 200"},
      {PushService::telegram, 200, R"({"ok":"true"})", false, false,
       R"(answered 200, but the answer does not say "ok": true)"},
      {PushService::telegram, 400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})",
       false, false, "answered 400: Bad Request: chat not found"},
      {PushService::ntfy, 200, "", false, true, "answered 200"},
      {PushService::ntfy, 429, R"({"code":42901,"http":429,"error":"limit reached"})", false, false,
       "answered 429: limit reached"},
      {PushService::discord, 204, "", false, true, "answered 204"},
      {PushService::discord, 200, "x", true, true, "answered 200 (an answer longer than 65536 bytes, read no further)"},
      {PushService::discord, 401, R"({"message": "Invalid Webhook Token", "code": 50027})", false, false,
       "answered 401: Invalid Webhook Token"},
      {PushService::discord, 502, "<html>bad gateway</html>", false, false, "answered 502"},
      {PushService::discord, 400, R"({"message": 7})", false, false, "answered 400"},
  };
  for (const auto& [service, status, body, cut, accepted, detail] : cases) {
    const ChannelAttempt verdict =
        push_verdict(service, {.status = status, .body = body, .cut = cut, .location = {}}, limits);
    EXPECT_EQ(verdict.accepted, accepted) << body;
    EXPECT_EQ(verdict.detail, detail) << body;
  }
  const std::string long_reason(5000, 'r');
  const ChannelAttempt verbose = push_verdict(
      PushService::ntfy, {.status = 500, .body = json({{"error", long_reason}}).dump(), .cut = false, .location = {}},
      limits);
  EXPECT_EQ(verbose.detail, "answered 500: " + std::string(299, 'r') + "…");
}

TEST(PushSettings, OutOfRangeValuesAreRefusedWithoutRepeatingASecret) {
  const std::pair<std::string, std::string> cases[] = {
      {pushover_priority_problem(-2), ""},
      {pushover_priority_problem(2), ""},
      {pushover_priority_problem(-3), "the Pushover priority must be -2 to 2, not -3"},
      {pushover_priority_problem(3), "the Pushover priority must be -2 to 2, not 3"},
      {pushover_emergency_problem(30, 10800), ""},
      {pushover_emergency_problem(29, 3600),
       "with priority 2 Pushover repeats a page every 30 seconds or more, not every 29"},
      {pushover_emergency_problem(60, 10801),
       "with priority 2 Pushover repeats a page for 1 to 10800 seconds, not 10801"},
      {pushover_emergency_problem(60, 0), "with priority 2 Pushover repeats a page for 1 to 10800 seconds, not 0"},
      {pushover_key_problem("user key", PUSHOVER_USER), ""},
      {pushover_key_problem("user key", "uQiRzpo4DXghDmr9QzzfQu27cmVRs"),
       "the Pushover user key must be 30 letters and digits"},
      {pushover_key_problem("application token", "azGDORePK8gMaC0QOYAMyEEuzJnyU!"),
       "the Pushover application token must be 30 letters and digits"},
      {ntfy_priority_problem(1), ""},
      {ntfy_priority_problem(5), ""},
      {ntfy_priority_problem(0), "the ntfy priority must be 1 to 5, not 0"},
      {ntfy_priority_problem(6), "the ntfy priority must be 1 to 5, not 6"},
      {ntfy_topic_problem("korvane-station_7"), ""},
      {ntfy_topic_problem(std::string(64, 'k')), ""},
      {ntfy_topic_problem(std::string(65, 'k')), R"(the ntfy topic must be 1 to 64 letters, digits, "-" and "_")"},
      {ntfy_topic_problem("k7/../admin"), R"(the ntfy topic must be 1 to 64 letters, digits, "-" and "_")"},
      {ntfy_topic_problem(""), R"(the ntfy topic must be 1 to 64 letters, digits, "-" and "_")"},
      {ntfy_token_problem(""), ""},
      {ntfy_token_problem("tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2"), ""},
      {ntfy_token_problem("tk_secret\r\nX-Evil: 1"),
       R"(the ntfy access token may hold only letters, digits, "-", "_" and ".")"},
      {telegram_token_problem(BOT_TOKEN), ""},
      {telegram_token_problem("123456789:AAH/../secret"),
       R"(the Telegram bot token must be the bot's number, ":" and letters, digits, "-" and "_")"},
      {telegram_token_problem("bot:AAHsecret"),
       R"(the Telegram bot token must be the bot's number, ":" and letters, digits, "-" and "_")"},
      {telegram_token_problem("123456789:"),
       R"(the Telegram bot token must be the bot's number, ":" and letters, digits, "-" and "_")"},
      {telegram_chat_problem("-1001234567890"), ""},
      {telegram_chat_problem("@korvane_pages"), ""},
      {telegram_chat_problem("@k7"),
       R"(the Telegram chat must be a chat number or "@" and a channel name of 5 to 32 letters, digits and "_")"},
      {telegram_chat_problem("99999999999999999999"),
       R"(the Telegram chat must be a chat number or "@" and a channel name of 5 to 32 letters, digits and "_")"},
      {telegram_chat_problem("12 34"),
       R"(the Telegram chat must be a chat number or "@" and a channel name of 5 to 32 letters, digits and "_")"},
      {service_url_problem("https://ntfy.example/push/"), ""},
      {service_url_problem("https://ntfy.example/push?x=1"), "it holds a query or a fragment"},
      {service_url_problem("ftp://ntfy.example"), "it is neither an http nor an https URL"},
  };
  for (const auto& [problem, expected] : cases) EXPECT_EQ(problem, expected);

  EXPECT_EQ(pushover_settings_problem({.token = PUSHOVER_TOKEN,
                                       .user = PUSHOVER_USER,
                                       .priority = 2,
                                       .retry_seconds = 10,
                                       .expire_seconds = 3600,
                                       .base_url = PUSHOVER_URL}),
            pushover_emergency_problem(10, 3600));
  EXPECT_EQ(pushover_settings_problem({.token = PUSHOVER_TOKEN,
                                       .user = PUSHOVER_USER,
                                       .priority = 1,
                                       .retry_seconds = 10,
                                       .expire_seconds = 3600,
                                       .base_url = PUSHOVER_URL}),
            "")
      << "repeats matter with priority 2 only";
  EXPECT_EQ(ntfy_settings_problem({.topic = "k7", .priority = 4, .access_token = {}, .server = "ntfy.example"}),
            "the ntfy server URL is refused: it is not a URL");
  EXPECT_EQ(telegram_settings_problem({.bot_token = BOT_TOKEN, .chat_id = "@k7", .base_url = TELEGRAM_URL}),
            telegram_chat_problem("@k7"));
}

TEST(PushChannels, NamesShowTheServerButNoSecret) {
  std::vector<std::pair<std::unique_ptr<PageChannel>, std::string>> channels;
  channels.emplace_back(std::make_unique<PushoverChannel>(PushoverSettings{.token = PUSHOVER_TOKEN,
                                                                           .user = PUSHOVER_USER,
                                                                           .priority = 0,
                                                                           .retry_seconds = 60,
                                                                           .expire_seconds = 3600,
                                                                           .base_url = PUSHOVER_URL}),
                        "pushover https://api.pushover.net/…");
  channels.emplace_back(std::make_unique<NtfyChannel>(NtfySettings{.topic = "korvane-hidden-topic",
                                                                   .priority = 4,
                                                                   .access_token = "tk_hiddentoken",
                                                                   .server = "https://ntfy.example:8443/"}),
                        "ntfy https://ntfy.example:8443/…");
  channels.emplace_back(std::make_unique<TelegramChannel>(TelegramSettings{
                            .bot_token = BOT_TOKEN, .chat_id = "-100987654321", .base_url = TELEGRAM_URL}),
                        "telegram https://api.telegram.org/…");
  channels.emplace_back(std::make_unique<DiscordChannel>("https://discord.com/api/webhooks/1234567/hiddenWebhookToken"),
                        "discord https://discord.com/…");
  for (const auto& [channel, name] : channels) {
    EXPECT_EQ(channel->name(), name);
    EXPECT_THAT(channel->name(), AllOf(Not(HasSubstr(PUSHOVER_TOKEN)), Not(HasSubstr(PUSHOVER_USER)),
                                       Not(HasSubstr("hidden")), Not(HasSubstr("AAHdq")), Not(HasSubstr("9876"))));
  }
}

}  // namespace
}  // namespace korvane
