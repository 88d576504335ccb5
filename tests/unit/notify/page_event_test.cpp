// The page notice's JSON and the webhook's signing and URL rules, without
// a network.
#include "notify/page_event.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "notify/webhook.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace test_support;

PageEvent engine_five() {
  return {.kind = PageEventKind::found,
          .toneset = "Tone3",
          .description = "Engine 5",
          .on_air = 1714567890.9,  // 2024-05-01 12:51:30.9 UTC
          .instance = "Station 7",
          .role = "primary",
          .recording = std::nullopt};
}

TEST(PageEvent, FoundAndRecordedNoticesCarryThePageAndOnlyTheRecordingsName) {
  PageEvent notice = engine_five();
  EXPECT_EQ(event_json(notice), json::parse(R"({"event": "page", "toneset": "Tone3", "description": "Engine 5",
      "on_air": "2024-05-01T12:51:30.900Z", "on_air_epoch": 1714567890.9, "instance": "Station 7",
      "role": "primary"})"));

  notice.kind = PageEventKind::recorded;
  notice.recording =
      EventRecording{.file = "./audio/Engine_5_2024_05_01.mp3", .duration_seconds = 31.5, .size_bytes = 126044};
  const json recorded = event_json(notice);
  EXPECT_EQ(recorded["event"], "page.recorded");
  EXPECT_EQ(recorded["recording"],
            json::parse(R"({"name": "Engine_5_2024_05_01.mp3", "duration_seconds": 31.5, "size_bytes": 126044})"));
}

TEST(PageEvent, AnyDescriptionGivesValidJsonThatReadsBackAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"Engine \"5\" \\ Ladder", "Engine \"5\" \\ Ladder"},
      {"line one\r\nline two\t\x01", "line one\r\nline two\t\x01"},
      {"Feuerwehr Müllheim – Zug 1 消防", "Feuerwehr Müllheim – Zug 1 消防"},
      // Latin-1 bytes from a hand-edited file: replaced, the rest kept.
      {"M\xfcllheim \xff", "M\xef\xbf\xbdllheim \xef\xbf\xbd"},
  };
  for (const auto& [description, read_back] : cases) {
    PageEvent notice = engine_five();
    notice.description = description;
    const json parsed = json::parse(event_text(notice));  // throws on invalid JSON
    EXPECT_EQ(parsed["description"], read_back);
  }
}

TEST(PageEvent, OnAirTimesKeepTheirMillisecondsInUtc) {
  const std::pair<double, std::string> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1714567890.0004, "2024-05-01T12:51:30.000Z"},
      {1714567890.25, "2024-05-01T12:51:30.250Z"},
      {1714567890.9999, "2024-05-01T12:51:30.999Z"},  // never rounded into the next second's text
  };
  for (const auto& [on_air, text] : cases) {
    PageEvent notice = engine_five();
    notice.on_air = on_air;
    EXPECT_EQ(event_json(notice)["on_air"], text) << on_air;
  }
}

// Expected values from Python's hmac module, not from this code.
TEST(WebhookSignature, IsTheHexHmacSha256OfTimestampDotBody) {
  EXPECT_EQ(webhook_signature("station secret \xc3\xa9", "1714567890", R"({"a":1})"),
            "sha256=a34fe385a5da617de377d33d6495be4c2e3ad34ceea8568754a6d1e1a2ec7e83");
  EXPECT_EQ(webhook_signature("", "0", ""), "sha256=b849d5a581847b281957065739df36df2463d1977ea8d6e1e4e6cf33fadc68c3");
}

TEST(WebhookRequest, SignsTheExactBodyItSendsAndCarriesTheRecording) {
  const TempDir scratch;
  const auto mp3 = scratch.path() / "Engine_5.mp3";
  const std::string audio("ID3\x04\x00\r\n--x\xff\xfb", 11);
  write_file(mp3, audio);
  PageEvent notice = engine_five();
  notice.kind = PageEventKind::recorded;
  notice.recording = EventRecording{.file = mp3.string(), .duration_seconds = 1, .size_bytes = audio.size()};

  const WebhookRequest request = webhook_request(notice, "s3cret", 1714567999, "BOUNDARY");
  EXPECT_EQ(request.headers, (std::vector<std::string>{
                                 "Content-Type: multipart/form-data; boundary=BOUNDARY",
                                 "X-Korvane-Event: page.recorded", "X-Korvane-Timestamp: 1714567999",
                                 "X-Korvane-Signature: " + webhook_signature("s3cret", "1714567999", request.body)}));
  EXPECT_NE(request.body.find("name=\"audio\"; filename=\"Engine_5.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\n" + audio +
                              "\r\n--BOUNDARY--\r\n"),
            std::string::npos);
  EXPECT_NE(request.body.find(event_text(notice)), std::string::npos);

  notice.recording->file = (scratch.path() / "gone.mp3").string();
  EXPECT_THROW(webhook_request(notice, "s3cret", 0, "BOUNDARY"), Failure);
  EXPECT_THROW(webhook_request(notice, "s3cret", 0, "x"), Failure) << "a boundary inside the audio";
}

TEST(WebhookUrl, OnlyHttpAndHttpsUrlsAreTakenAndTheLogShowsNoToken) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"https://hooks.example.org/k/abc?token=1", true, "https://hooks.example.org/…"},
      {"http://user:pass@127.0.0.1:8081/hook", true, "http://127.0.0.1:8081/…"},
      {"HTTPS://Hooks.Example.org/x", true, "https://Hooks.Example.org/…"},
      {"https://[::1]:9443/", true, "https://[::1]:9443/…"},
      {"ftp://hooks.example.org/x", false, "ftp://hooks.example.org/…"},
      {"file:///etc/passwd", false, "(not a URL)"},
      {"hooks.example.org/x", false, "(not a URL)"},
      {"https://hooks.example.org/a b", false, "(not a URL)"},
      {"https://hooks.example.org/\r\nX-Evil: 1", false, "(not a URL)"},
      {"", false, "(not a URL)"},
  };
  for (const auto& [url, taken, shown] : cases) {
    EXPECT_EQ(webhook_url_problem(url).empty(), taken) << url << ": " << webhook_url_problem(url);
    EXPECT_EQ(webhook_url_for_log(url), shown) << url;
  }
}

}  // namespace
}  // namespace korvane
