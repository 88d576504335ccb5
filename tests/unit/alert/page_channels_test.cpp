/*
 * Tests how the webhook URLs of a tone set are chosen from its own list or the default list, and
 * which URLs are in use across a whole settings file. Also tests how a page event takes its role
 * and fields from an alert entry.
 */
#include "alert/page_channels.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/settings_file.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {
namespace {

using Urls = std::vector<std::string>;

TEST(WebhookUrls, ATonesSetsOwnListReplacesTheDefault) {
  // Each case is the tone set's own list, the default list and the expected URLs. " , " holds no
  // URL, so the defaults apply. In the fourth case spaces and tabs are trimmed, the trailing comma
  // adds nothing and the repeated t.test/1 is kept once, in first-seen order.
  const std::tuple<std::string, std::string, Urls> cases[] = {
      {"", "https://a.test/x", {"https://a.test/x"}},
      {"https://t.test/1", "https://a.test/x", {"https://t.test/1"}},
      {" , ", "https://a.test/x, https://b.test/y", {"https://a.test/x", "https://b.test/y"}},
      {"https://t.test/1 ,\thttps://t.test/2,https://t.test/1,", "", {"https://t.test/1", "https://t.test/2"}},
      {"", "", {}},
  };
  for (const auto& [tone_set, defaults, urls] : cases) EXPECT_EQ(webhook_urls_of(tone_set, defaults), urls) << tone_set;
}

// Where a waiting notice may still go: every list in use, each URL once.
TEST(WebhookUrls, InUseAreTheDefaultsAndEveryToneSetsOwn) {
  const SettingsFile file = SettingsFile::parse(
      "[Tone1]\ndescription = Engine 5\natone = 853.2\nbtone = 1472.9\n"
      "webhook_urls = https://t.test/1, https://a.test/x\n"
      "[Tone2]\ndescription = Rescue 2\natone = 600\nbtone = 2000\n"
      "[Longtone3]\ndescription = Siren\nlongtone = 1000\nwebhook_urls = https://t.test/3\n");
  // The defaults come first, then each tone set's own URLs in file order. a.test/x, also in
  // Tone1's list, appears once, and Tone2 adds nothing of its own.
  EXPECT_EQ(webhook_urls_in_use(build_tone_snapshot(file), "https://a.test/x"),
            (Urls{"https://a.test/x", "https://t.test/1", "https://t.test/3"}));
  EXPECT_EQ(webhook_urls_in_use(ToneSnapshot{}, ""), Urls{});
}

TEST(PageEvents, TellTheRoleAndRefuseARecordingThatIsNotThere) {
  const AlertEntry entry{.toneset = "Tone4", .description = "Ladder 2", .alert_time = 1714567890.5, .prealert = {}};
  // A last argument of 0 gives the role "primary", while 30 gives "backup"; the entry's alert time
  // becomes on_air and no recording is attached.
  const PageEvent primary = page_event(PageEventKind::found, entry, "Station 7", 0);
  EXPECT_EQ(primary.role, "primary");
  EXPECT_EQ(primary.toneset, "Tone4");
  EXPECT_EQ(primary.on_air, 1714567890.5);
  EXPECT_FALSE(primary.recording);
  EXPECT_EQ(page_event(PageEventKind::found, entry, "Station 7", 30).role, "backup");
  // A recorded event naming an audio file that does not exist throws Failure instead of producing
  // an event.
  EXPECT_THROW(page_event(PageEventKind::recorded, entry, "Station 7", 0, "./audio/none.mp3"), Failure);
}

}  // namespace
}  // namespace korvane
