// The remote tone file fetch against a real HTTP server on loopback (a
// Python stand-in that also acts as the proxy, recording whether a request
// came to it as a proxy): bodies whole and byte for byte, the proxy used for
// http only, and every failure reported instead of a body.
#include "notify/http_fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "notify/curl_easy.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

class HttpFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.emplace("file_server.py", std::vector<std::string>{"--root", root_.path().string()}); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_->port()) + path; }

  std::string failure_of(const HttpFetch& request) {
    try {
      fetch_file(request);
    } catch (const CurlError& failure) {
      return failure.what();
    }
    return "(no failure)";
  }

  TempDir root_;
  std::optional<ServerProcess> server_;
};

TEST_F(HttpFetchTest, BodyArrivesWholeAndTheProxyCarriesHttpOnly) {
  const std::string tones = std::string("[Tone1]\r\ndescription = Löschzug\0\xff\n", 36);
  write_file(root_.path() / "county.cfg", tones);
  EXPECT_EQ(fetch_file({.url = url("/county.cfg")}), tones);
  // The stand-in is its own proxy: the second request reaches it as one.
  EXPECT_EQ(fetch_file({.url = "http://tones.invalid/county.cfg", .proxy = url("")}), tones);
  const auto requests = server_->events("request");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].at("proxied").get<bool>());
  EXPECT_TRUE(requests[1].at("proxied").get<bool>());
}

TEST_F(HttpFetchTest, AnHttpsUrlIgnoresTheProxy) {
  // Nothing listens for TLS there; had the proxy been used, the stand-in
  // would have seen a CONNECT or a request.
  const std::string failure = failure_of({.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x.cfg",
                                          .proxy = url(""), .timeout_seconds = 2});
  EXPECT_THAT(failure, HasSubstr("onnect"));
  EXPECT_TRUE(server_->events("request").empty());
}

TEST_F(HttpFetchTest, FailuresAreReportedNotReturned) {
  EXPECT_THAT(failure_of({.url = url("/missing.cfg")}), HasSubstr("404"));
  EXPECT_THAT(failure_of({.url = url("/slow"), .timeout_seconds = 1}), HasSubstr("imeout"));
  EXPECT_THAT(failure_of({.url = url("/drip"), .timeout_seconds = 3, .deadline_seconds = 4}),
              HasSubstr("timed out after 4"));
  EXPECT_THAT(failure_of({.url = url("/endless")}), HasSubstr("sent more than 1048576 bytes - a tone file is far smaller"));
  EXPECT_THAT(failure_of({.url = "ftp://127.0.0.1/x.cfg"}), HasSubstr("rotocol"));
}

}  // namespace
}  // namespace korvane
