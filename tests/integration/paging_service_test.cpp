// The paging-service client against an HTTPS stand-in on loopback that
// records each request and answers from a script: the exact GraphQL texts
// and headers, the failure test, the retries and what the operator reads.
#include "notify/paging_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "notify/curl_easy.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double ALERT_TIME = 1714567890.9;  // 2024-05-01 12:51:30.9 UTC
// Sent as the SecretKey header. The first test checks that it never appears in the log.
constexpr const char* CLIENT_KEY = "Kq3Zt9Wm2Lp8Rx4Vn6Bc1D";
constexpr const char* API_KEY = "customer-api-key";
// Bytes whose Base64 uses '+', '/' and padding.
const std::string AUDIO_BYTES("ID3\x04\x00\xff\xfb\x90\x00\x3e\x3f", 11);
// Must stay the Base64 of AUDIO_BYTES, because the audio tests compare the whole query text.
constexpr const char* AUDIO_BASE64 = "SUQzBAD/+5AAPj8=";

// The exact prealert mutation. Tests compare the request body, the first log line and the 500
// message against it.
const std::string PREALERT_TEXT =
    R"(mutation {addAlert(kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"]){_id textAlert pagerGroup subscriberId}})";

// An accepted answer with the given id. textAlert is null, so the answer holds no "error" text; a
// test below shows that such text makes an answer count as a failure.
std::string ok_answer(const std::string& id) {
  return json{{"data", {{"addAlert", {{"_id", id}, {"textAlert", nullptr}, {"pagerGroup", {"tone-17"}}}}}}}
      .dump();
}

class PagingServiceTest : public ::testing::Test {
 protected:
  void start(const json& script) {
    const auto script_file = scratch_.path() / "script.json";
    write_file(script_file, script.dump());
    const auto& certificates = test_certificates();
    server_.emplace("service_server.py",
                    std::vector<std::string>{"--cert", certificates.server_certificate.string(), "--key",
                                             certificates.server_key.string(), "--script",
                                             script_file.string()});
    endpoint_.url = "https://localhost:" + std::to_string(server_->port()) + "/kvn";
    endpoint_.client_key = CLIENT_KEY;
    endpoint_.timeout_seconds = 1;
  }

  std::vector<json> requests() const { return server_->events("request"); }
  std::vector<std::string> log_lines() const { return lines_of(console_.str()); }
  // Writes the bytes again on each call and returns the path.
  std::string audio_file() {
    const auto path = scratch_.path() / "Engine_5.mp3";
    write_file(path, AUDIO_BYTES);
    return path.string();
  }

  // Headers are recorded as [name, value] pairs. The first exact-case match wins. nullopt for an
  // absent header makes EXPECT_EQ fail instead of throwing.
  static std::optional<std::string> header(const json& request, const std::string& name) {
    for (const auto& entry : request.at("headers")) {
      if (entry.at(0) == name) return entry.at(1).get<std::string>();
    }
    return std::nullopt;
  }
  // The request body is JSON whose "query" member holds the GraphQL text.
  static std::string query_of(const json& request) {
    return json::parse(request.at("body").get<std::string>()).at("query");
  }

  TempDir scratch_;
  std::ostringstream console_;
  Logger log_{console_, scratch_.path(), now_seconds()};
  // The test CA is trusted for the fixture's whole life. A test can override this within its own
  // scope.
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  ServiceEndpoint endpoint_;
  std::optional<ServerProcess> server_;
};

TEST_F(PagingServiceTest, PrealertSendsTheExactRequestAndGivesTheId) {
  start(json::array({{{"status", 200}, {"body", ok_answer("pre-42")}}}));

  const PrealertId id = send_prealert(endpoint_, log_, "tone-17", ALERT_TIME, API_KEY);

  EXPECT_EQ(id, "pre-42");
  ASSERT_EQ(requests().size(), 1u);
  const json request = requests().front();
  EXPECT_EQ(request.at("method"), "POST");
  EXPECT_EQ(request.at("path"), "/kvn");
  EXPECT_EQ(header(request, "Content-Type"), "application/json");
  EXPECT_EQ(header(request, "SecretKey"), CLIENT_KEY);
  EXPECT_EQ(header(request, "Authorization"), std::string("KVNApiKey ") + API_KEY);
  // The body must hold the query as its only member.
  EXPECT_EQ(json::parse(request.at("body").get<std::string>()), json({{"query", PREALERT_TEXT}}));
  // The second line is the answer after parsing and dumping, so it is compared in that normalised
  // form.
  EXPECT_THAT(log_lines(), ElementsAre(PREALERT_TEXT, json::parse(ok_answer("pre-42")).dump(),
                                       "succesfully sent OzL prealert"));
  EXPECT_THAT(console_.str(), Not(HasSubstr(CLIENT_KEY)));
}

// Every way a prealert can fail gives no id and a log line that says why.
// The stand-in answers the rows in turn.
TEST_F(PagingServiceTest, FailedPrealertsGiveNoId) {
  struct Row {
    std::string name;
    std::string answer;  // one entry of the stand-in's script
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"errors member", R"({"status": 200, "body": "{\"errors\": [{\"message\": \"unknown pagerGroup\"}]}"})",
       "OzL prealert error while sending"},
      {"an id but the word error elsewhere",
       R"({"status": 200, "body": "{\"data\": {\"addAlert\": {\"_id\": \"pre-9\", \"textAlert\": \"parse error\"}}}"})",
       "OzL prealert error while sending"},
      {"status 500", R"({"status": 500, "body": "{}"})",
       "Query failed to run by returning code of 500. " + PREALERT_TEXT},
      {"an answer that is not JSON", R"({"status": 200, "body": "<html>busy</html>"})", "parse_error"},
      {"an accepted answer without an id", R"({"status": 200, "body": "{\"data\": {}}"})", "out_of_range"},
      {"no answer at all", R"({"hang": true})", "imeout"},
  };
  json script = json::array();
  for (const auto& row : rows) script.push_back(json::parse(row.answer));
  start(script);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is cleared for each row, so its checks see only that row's lines.
    console_.str("");
    EXPECT_EQ(send_prealert(endpoint_, log_, "tone-17", ALERT_TIME, API_KEY), std::nullopt);
    // "imeout" matches both "Timeout" and "timeout".
    EXPECT_THAT(console_.str(), HasSubstr(row.logged));
    EXPECT_THAT(console_.str(), Not(HasSubstr("succesfully")));
  }
  // Exactly one request per row: a failed prealert is not retried.
  EXPECT_EQ(requests().size(), rows.size());
}

// Refused, then an answer with errors, then accepted: two waits, the request
// with the prealert id each time, the recording in Base64.
TEST_F(PagingServiceTest, AudioAlertRetriesUntilAccepted) {
  start(json::array({{{"status", 500}, {"body", "{}"}},
                     {{"status", 200}, {"body", R"({"errors":[{"message":"try later"}]})"}},
                     {{"status", 200}, {"body", ok_answer("pre-42")}}}));
  // Only the first two waits are used (0 and 0.02 s, as the retry lines show). The third request
  // is accepted, so the 5 s waits are never slept.
  const std::vector<double> waits = {0, 0.02, 5, 5};

  const AudioAlertResult result =
      send_audio_alert(endpoint_, log_, "tone-17", ALERT_TIME, audio_file(), API_KEY, "pre-42", waits);

  EXPECT_EQ(result, AudioAlertResult::accepted);
  const std::string expected =
      std::string(R"(mutation {addAlert(_id: "pre-42", kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"],audio: ")") +
      AUDIO_BASE64 + R"("){_id textAlert pagerGroup audioUrl subscriberId}})";
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  // All three requests are identical, each carrying the prealert id.
  for (const auto& request : sent) EXPECT_EQ(query_of(request), expected);

  // Keeps only the lines that tell the course of the attempts and drops everything else the logger
  // writes.
  std::vector<std::string> story;
  for (const auto& line : log_lines()) {
    if (line.starts_with("using") || line.starts_with("OzL") || line.starts_with("succesfully") ||
        line.starts_with("Query failed"))
      story.push_back(line);
  }
  EXPECT_THAT(story, ElementsAre("using prealert_id to send audio",
                                 "Query failed to run by returning code of 500. " + expected,
                                 "OzL audio alert error while sending",
                                 "OzL audio alert failed, retry attempt 1 in 0 seconds",
                                 "using prealert_id to send audio", "OzL audio alert error while sending",
                                 "OzL audio alert failed, retry attempt 2 in 0.02 seconds",
                                 "using prealert_id to send audio", "succesfully sent OzL audio alert"));
}

TEST_F(PagingServiceTest, AudioAlertGivesUpAfterTheLastWait) {
  start(json::array({{{"status", 503}, {"body", "{}"}}}));
  // Ten zero waits give ten requests, ten retry lines and then the final failure line.
  const std::vector<double> waits(10, 0.0);

  const AudioAlertResult result =
      send_audio_alert(endpoint_, log_, "tone-17", ALERT_TIME, audio_file(), API_KEY, std::nullopt, waits);

  EXPECT_EQ(result, AudioAlertResult::failed);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 10u);
  // Without a prealert id, the query has no _id argument.
  EXPECT_EQ(query_of(sent.front()),
            std::string(R"(mutation {addAlert(kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"],audio: ")") +
                AUDIO_BASE64 + R"("){_id textAlert pagerGroup audioUrl subscriberId}})");
  std::vector<std::string> retries;
  for (const auto& line : log_lines()) {
    if (line.starts_with("OzL audio alert failed, retry attempt ")) retries.push_back(line);
  }
  ASSERT_EQ(retries.size(), 10u);
  EXPECT_EQ(retries.front(), "OzL audio alert failed, retry attempt 1 in 0 seconds");
  EXPECT_EQ(retries.back(), "OzL audio alert failed, retry attempt 10 in 0 seconds");
  EXPECT_EQ(log_lines().back(), "OzL audio alert failed to send");
  EXPECT_THAT(console_.str(), HasSubstr("no prealert_id to use, sending audio without it"));
}

TEST_F(PagingServiceTest, AudioAlertWithoutItsFileMakesNoRequest) {
  start(json::array({{{"status", 200}, {"body", ok_answer("x")}}}));
  const std::string missing = (scratch_.path() / "never_made.mp3").string();

  // A missing file ends in unreadable before any request is made, and the log names the file.
  EXPECT_EQ(send_audio_alert(endpoint_, log_, "tone-17", ALERT_TIME, missing, API_KEY, std::nullopt),
            AudioAlertResult::unreadable);

  EXPECT_TRUE(requests().empty());
  EXPECT_THAT(console_.str(), HasSubstr("never_made.mp3"));
}

TEST_F(PagingServiceTest, UntrustedCertificateIsATransportFailure) {
  start(json::array({{{"status", 200}, {"body", ok_answer("x")}}}));
  // Overrides the fixture's trust with a different CA for this test's scope, so the server
  // certificate is rejected.
  ScopedEnvironment distrust("KORVANE_CA_FILE", test_certificates().other_ca.string());

  EXPECT_THROW(run_query(endpoint_, log_, PREALERT_TEXT, API_KEY), CurlError);
  EXPECT_EQ(send_prealert(endpoint_, log_, "tone-17", ALERT_TIME, API_KEY), std::nullopt);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace korvane
