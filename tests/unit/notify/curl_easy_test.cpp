#include "notify/curl_easy.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvane {
namespace {

TEST(UrlHost, NamesAndAddressesPassAndNothingElseReachesTheUrl) {
  struct Case {
    const char* host;
    std::optional<std::string> in_url;  // none: refused
  };
  const Case cases[] = {
      {"mail.fire.test", "mail.fire.test"},
      {"smtp-relay_2.example", "smtp-relay_2.example"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]"},
      {"[fe80::1]", "[fe80::1]"},
      {"münchen.example", "münchen.example"},
      {"localhost/x", std::nullopt},           // a path would move the port into it
      {"mail.test:2525", std::nullopt},        // the port has its own setting
      {"user@mail.test", std::nullopt},        // would log in as "user"
      {"mail.test#", std::nullopt},
      {"mail.test?x", std::nullopt},
      {"mail .test", std::nullopt},
      {"mail.test\r\nHELO x", std::nullopt},
      {"mail%2etest", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.in_url) {
      EXPECT_EQ(url_host(c.host), *c.in_url) << c.host;
    } else {
      EXPECT_THROW(url_host(c.host), Failure) << c.host;
    }
  }
}

}  // namespace
}  // namespace korvane
