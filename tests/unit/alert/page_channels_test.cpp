#include "alert/page_channels.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace korvane {
namespace {

using Urls = std::vector<std::string>;

TEST(WebhookUrls, ATonesSetsOwnListReplacesTheDefault) {
  const std::tuple<std::string, std::string, Urls> cases[] = {
      {"", "https://a.test/x", {"https://a.test/x"}},
      {"https://t.test/1", "https://a.test/x", {"https://t.test/1"}},
      {" , ", "https://a.test/x, https://b.test/y", {"https://a.test/x", "https://b.test/y"}},
      {"https://t.test/1 ,\thttps://t.test/2,https://t.test/1,", "", {"https://t.test/1", "https://t.test/2"}},
      {"", "", {}},
  };
  for (const auto& [tone_set, defaults, urls] : cases) EXPECT_EQ(webhook_urls_of(tone_set, defaults), urls) << tone_set;
}

TEST(PageEvents, TellTheRoleAndRefuseARecordingThatIsNotThere) {
  const AlertEntry entry{.toneset = "Tone4", .description = "Ladder 2", .alert_time = 1714567890.5, .prealert = {}};
  const PageEvent primary = page_event(PageEventKind::found, entry, "Station 7", 0);
  EXPECT_EQ(primary.role, "primary");
  EXPECT_EQ(primary.toneset, "Tone4");
  EXPECT_EQ(primary.on_air, 1714567890.5);
  EXPECT_FALSE(primary.recording);
  EXPECT_EQ(page_event(PageEventKind::found, entry, "Station 7", 30).role, "backup");
  EXPECT_THROW(page_event(PageEventKind::recorded, entry, "Station 7", 0, "./audio/none.mp3"), Failure);
}

}  // namespace
}  // namespace korvane
