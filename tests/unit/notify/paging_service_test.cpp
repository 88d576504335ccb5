#include "notify/paging_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane {
namespace {

using namespace service_detail;

TEST(PagingServiceRequests, TextsAreExactWithValuesEscaped) {
  EXPECT_EQ(prealert_request("2024-05-01T12:51:30Z", "tone-17"),
            R"(mutation {addAlert(kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"]){_id textAlert pagerGroup subscriberId}})");
  EXPECT_EQ(audioalert_request("2024-05-01T12:51:30Z", "tone-17", "QUJD", "pre-42"),
            R"(mutation {addAlert(_id: "pre-42", kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"],audio: "QUJD"){_id textAlert pagerGroup audioUrl subscriberId}})");
  EXPECT_EQ(audioalert_request("2024-05-01T12:51:30Z", "tone-17", "QUJD", std::nullopt),
            R"(mutation {addAlert(kvnReceivedDate: "2024-05-01T12:51:30Z", pagerGroup: ["tone-17"],audio: "QUJD"){_id textAlert pagerGroup audioUrl subscriberId}})");
  // A quote or backslash in a value cannot end the GraphQL string early.
  EXPECT_EQ(prealert_request("t", R"(a"b\c)"),
            R"(mutation {addAlert(kvnReceivedDate: "t", pagerGroup: ["a\"b\\c"]){_id textAlert pagerGroup subscriberId}})");
  EXPECT_EQ(audioalert_request("t", "g", "A", std::string(R"(x"\)")),
            R"(mutation {addAlert(_id: "x\"\\", kvnReceivedDate: "t", pagerGroup: ["g"],audio: "A"){_id textAlert pagerGroup audioUrl subscriberId}})");
}

// The fraction of the second is dropped, never rounded into the seconds.
TEST(PagingServiceRequests, TimeTextIsUtcWholeSeconds) {
  EXPECT_EQ(service_time_text(1714567890.9), "2024-05-01T12:51:30Z");
  EXPECT_EQ(service_time_text(1714567890.0), "2024-05-01T12:51:30Z");
  EXPECT_EQ(service_time_text(1714567859.999), "2024-05-01T12:50:59Z");
}

TEST(PagingServiceAnswers, FailedWhenZeroOrMentioningError) {
  EXPECT_TRUE(answer_failed(0));
  EXPECT_TRUE(answer_failed(nlohmann::json::parse(R"({"errors":[{"message":"x"}]})")));
  EXPECT_TRUE(answer_failed(nlohmann::json::parse(R"({"data":{"addAlert":{"_id":"a","textAlert":"parse error"}}})")));
  EXPECT_FALSE(answer_failed(nlohmann::json::parse(R"({"data":{"addAlert":{"_id":"a"}}})")));
  EXPECT_FALSE(answer_failed(nlohmann::json::parse(R"({"data":{"addAlert":{"_id":"ERROR"}}})")));
}

TEST(PagingServiceEndpoint, VersionChoosesHostAndEnvironmentOverrides) {
  EXPECT_EQ(default_service_url("Korvane2_4UAT"), SERVICE_URL_ACCEPTANCE);
  EXPECT_EQ(default_service_url("Korvane2_4"), SERVICE_URL_PRODUCTION);
  EXPECT_EQ(default_service_url("UATKorvane"), SERVICE_URL_PRODUCTION);
  EXPECT_EQ(default_service_url(""), SERVICE_URL_PRODUCTION);

  unsetenv(SERVICE_URL_VARIABLE);
  unsetenv(SERVICE_KEY_VARIABLE);
  ServiceEndpoint plain = service_endpoint("Korvane2_4UAT");
  EXPECT_EQ(plain.url, SERVICE_URL_ACCEPTANCE);
  EXPECT_EQ(plain.client_key, "");

  setenv(SERVICE_URL_VARIABLE, "https://127.0.0.1:8443/kvn", 1);
  setenv(SERVICE_KEY_VARIABLE, "Kq3Zt9Wm2Lp8Rx4Vn6Bc1D", 1);
  ServiceEndpoint configured = service_endpoint("Korvane2_4");
  unsetenv(SERVICE_URL_VARIABLE);
  unsetenv(SERVICE_KEY_VARIABLE);
  EXPECT_EQ(configured.url, "https://127.0.0.1:8443/kvn");
  EXPECT_EQ(configured.client_key, "Kq3Zt9Wm2Lp8Rx4Vn6Bc1D");
}

TEST(PagingServiceAudioAlert, DefaultWaitTable) {
  const std::array<double, 10> expected = {10, 20, 30, 60, 60, 60, 60, 60, 120, 120};
  EXPECT_EQ(AUDIO_ALERT_WAITS, expected);
}

}  // namespace
}  // namespace korvane
