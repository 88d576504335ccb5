/*
 * Checks the counters a Metrics object keeps and the MetricCounts snapshot that counts() returns
 * by value. It covers sent and failed tallies indexed by the numeric value of a mail kind, service
 * request or channel kind, page counts per tone set and description, input alarm states with their
 * start counts, the start time, and the alert tasks held by RunningAlert guards. Each test builds
 * its own Metrics, records through the count_ and input_alarm_changed calls, then reads a fresh
 * snapshot. The last test records from four threads while a fifth keeps taking snapshots.
 */
#include "core/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>
#include <vector>

#include "core/clock.hpp"

namespace korvane {
namespace {

TEST(Metrics, NoticesAreCountedByKindAndOutcome) {
  Metrics metrics;
  // mp3 gets one of each outcome, amr one success, gui two failures and text nothing, so the table
  // below expects text 0/0, mp3 1/1, amr 1/0 and gui 0/2.
  metrics.count_mail(MailKind::mp3, true);
  metrics.count_mail(MailKind::mp3, false);
  metrics.count_mail(MailKind::amr, true);
  metrics.count_mail(MailKind::gui, false);
  metrics.count_mail(MailKind::gui, false);
  metrics.count_upload(true);
  metrics.count_service_request(ServiceRequest::audio_alert, false);
  metrics.count_service_request(ServiceRequest::prealert, true);
  metrics.count_channel_notice(PageChannelKind::webhook, false);
  metrics.count_channel_notice(PageChannelKind::webhook, true);
  metrics.count_channel_notice(PageChannelKind::webhook, false);

  const MetricCounts counts = metrics.counts();
  struct Expected {
    MailKind kind;
    std::uint64_t sent, failed;
  };
  // Text is listed with zeros to show that a kind never counted still reads 0 sent and 0 failed.
  for (const Expected& e : {Expected{MailKind::text, 0, 0}, Expected{MailKind::mp3, 1, 1},
                            Expected{MailKind::amr, 1, 0}, Expected{MailKind::gui, 0, 2}}) {
    // MAIL_KIND_NAMES is indexed the same way as mails, so a failing check names the kind it was
    // about.
    const SentAndFailed& tally = counts.mails[static_cast<std::size_t>(e.kind)];
    EXPECT_EQ(tally.sent, e.sent) << MAIL_KIND_NAMES[static_cast<std::size_t>(e.kind)];
    EXPECT_EQ(tally.failed, e.failed) << MAIL_KIND_NAMES[static_cast<std::size_t>(e.kind)];
  }
  EXPECT_EQ(counts.uploads.sent, 1u);
  EXPECT_EQ(counts.uploads.failed, 0u);
  const auto& prealert = counts.service_requests[static_cast<std::size_t>(ServiceRequest::prealert)];
  const auto& audio_alert = counts.service_requests[static_cast<std::size_t>(ServiceRequest::audio_alert)];
  EXPECT_EQ(std::pair(prealert.sent, prealert.failed), std::pair(1ul, 0ul));
  EXPECT_EQ(std::pair(audio_alert.sent, audio_alert.failed), std::pair(0ul, 1ul));
  const auto& webhook = counts.channel_notices[static_cast<std::size_t>(PageChannelKind::webhook)];
  EXPECT_EQ(std::pair(webhook.sent, webhook.failed), std::pair(1ul, 2ul));
}

TEST(Metrics, PagesAreCountedPerToneSetAndDescription) {
  Metrics metrics;
  // The two identical Engine 5 calls merge into one row of 2, and the other two calls each differ
  // in one key, so three rows result.
  metrics.count_page("Tone2", "Engine 5");
  metrics.count_page("Tone1", "Rescue 2");
  metrics.count_page("Tone2", "Engine 5");
  metrics.count_page("Tone2", "Engine 5 (new)");  // the same section, described anew by a reload

  // Rows come back ordered by tone set and then description, which is why Tone1 is first although
  // it was counted second.
  const std::vector<PageCount> pages = metrics.counts().pages;
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ((std::tuple(pages[0].toneset, pages[0].description, pages[0].pages)), std::tuple("Tone1", "Rescue 2", 1u));
  EXPECT_EQ((std::tuple(pages[1].toneset, pages[1].description, pages[1].pages)), std::tuple("Tone2", "Engine 5", 2u));
  EXPECT_EQ((std::tuple(pages[2].toneset, pages[2].description, pages[2].pages)),
            std::tuple("Tone2", "Engine 5 (new)", 1u));
}

TEST(Metrics, AnAlarmCountsOnceEachTimeItIsRaisedHoweverOftenItIsReported) {
  Metrics metrics;
  const auto index = static_cast<std::size_t>(InputAlarm::stuck);
  // Each pair is a reported state and the start count expected after it. A repeated true adds
  // nothing, and only a change from inactive to active adds one, so the seven reports end with 2
  // starts.
  const std::pair<bool, std::uint64_t> reports[] = {
      {false, 0}, {true, 1}, {true, 1}, {true, 1}, {false, 1}, {false, 1}, {true, 2},
  };
  for (const auto& [active, starts] : reports) {
    metrics.input_alarm_changed(InputAlarm::stuck, active);
    const MetricCounts counts = metrics.counts();
    EXPECT_EQ(counts.input_alarms_active[index], active);
    EXPECT_EQ(counts.input_alarm_starts[index], starts);
  }
  const MetricCounts counts = metrics.counts();
  // Reports about stuck leave the other alarms inactive and uncounted.
  for (const InputAlarm other : {InputAlarm::silent, InputAlarm::clipping}) {
    EXPECT_FALSE(counts.input_alarms_active[static_cast<std::size_t>(other)]);
    EXPECT_EQ(counts.input_alarm_starts[static_cast<std::size_t>(other)], 0u);
  }
}

TEST(Metrics, TheStartIsTheConstructionAndAlertTasksRunWhileTheirGuardLives) {
  const double before = now_seconds();
  Metrics metrics;
  const double after = now_seconds();
  // The start time is taken while the constructor runs, so it lies between the two clock readings
  // around it.
  EXPECT_GE(metrics.counts().start_time_seconds, before);
  EXPECT_LE(metrics.counts().start_time_seconds, after);
  EXPECT_GE(metrics.counts().uptime_seconds, 0);

  {
    // Each guard adds one to alert_tasks_running while it exists and takes it back when destroyed,
    // so the nested scopes read 2, then 1, then 0.
    const Metrics::RunningAlert first(metrics);
    {
      const Metrics::RunningAlert second(metrics);
      EXPECT_EQ(metrics.counts().alert_tasks_running, 2);
    }
    EXPECT_EQ(metrics.counts().alert_tasks_running, 1);
  }
  EXPECT_EQ(metrics.counts().alert_tasks_running, 0);
}

// Alert tasks, e-mail tasks and the loop count at once while scrapes read:
// nothing is lost, and no scrape sees a count go down.
TEST(Metrics, CountsFromManyTasksAreAllKeptAndNeverGoDown) {
  Metrics metrics;
  constexpr int TASKS = 4;
  constexpr int EACH = 5000;
  // Atomic because the scraper thread polls it while the main thread clears it.
  std::atomic<bool> counting = true;
  std::vector<std::uint64_t> seen_pages;
  std::vector<std::uint64_t> seen_mails;
  // The scraper keeps the page row and the text mail count from every snapshot, so a count that
  // dropped between two snapshots would leave its vector unsorted.
  std::thread scraper([&] {
    while (counting) {
      const MetricCounts counts = metrics.counts();
      // Before the first page is counted there is no row, which is read as 0.
      seen_pages.push_back(counts.pages.empty() ? 0 : counts.pages[0].pages);
      seen_mails.push_back(counts.mails[0].sent);
    }
  });
  std::vector<std::thread> tasks;
  for (int t = 0; t < TASKS; ++t) {
    tasks.emplace_back([&metrics] {
      for (int i = 0; i < EACH; ++i) {
        metrics.count_page("Tone1", "Engine 5");
        metrics.count_mail(MailKind::text, true);
        // Alternating the flag makes half of the 20000 reloads, 10000, count as failures.
        metrics.count_tone_reload(i % 2 == 0);
      }
    });
  }
  for (auto& task : tasks) task.join();
  counting = false;
  scraper.join();

  const MetricCounts counts = metrics.counts();
  // 4 tasks × 5000 calls = 20000, all in one row because every call uses the same tone set and
  // description.
  EXPECT_EQ(counts.pages.at(0).pages, std::uint64_t{TASKS * EACH});
  EXPECT_EQ(counts.mails[0].sent, std::uint64_t{TASKS * EACH});
  EXPECT_EQ(counts.tone_reloads, std::uint64_t{TASKS * EACH});
  EXPECT_EQ(counts.tone_reload_failures, std::uint64_t{TASKS * EACH / 2});
  EXPECT_TRUE(std::is_sorted(seen_pages.begin(), seen_pages.end()));
  EXPECT_TRUE(std::is_sorted(seen_mails.begin(), seen_mails.end()));
}

}  // namespace
}  // namespace korvane
