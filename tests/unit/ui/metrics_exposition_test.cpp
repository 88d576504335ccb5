/*
 * Checks the Prometheus text exposition that metrics_exposition writes from a MetricsScrape, and
 * the label_value escaping it relies on. label_value escapes backslash, quote and newline, and
 * replaces bytes that are not valid UTF-8. One sample scrape, with a distinct number in every
 * field and a tone set name built to escape its label, is checked in two ways: line by line for
 * structure, and for the exact sample line of each value. A last test shows how loaded tone sets
 * and counted pages merge into one counter family.
 */
#include "ui/metrics_exposition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Splits on '\n' and drops it. A final newline adds no empty last line, because getline fails at
// end of stream.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tone set whose section name tries to end its label, start a line of its
// own and declare a metric.
const std::string HOSTILE_NAME = "Tone\"}\n# TYPE injected counter\ninjected_total 1\n\\";

// Every field a different number, so that a value shown under the wrong
// name or label is seen.
MetricsScrape sample_scrape() {
  MetricsScrape scrape;
  scrape.version = "korvane 2.1";
  MetricCounts& counts = scrape.counts;
  counts.start_time_seconds = 1714571110.5;
  counts.uptime_seconds = 3600.25;
  counts.pages = {{"Tone1", "Engine 5", 3}, {HOSTILE_NAME, "Löschzug \"7\"", 1}};
  counts.alert_tasks_running = 2;
  // Five mail kinds in the order the expected lines name them: text, mp3, amr, gui, health. Sent
  // and failed differ in every slot, so a swapped pair shows.
  counts.mails = {SentAndFailed{11, 1}, SentAndFailed{12, 2}, SentAndFailed{13, 3}, SentAndFailed{14, 4},
                  SentAndFailed{15, 5}};
  counts.uploads = {21, 22};
  // Request slots are prealert then audio_alert, and the one channel slot is webhook.
  counts.service_requests = {SentAndFailed{31, 32}, SentAndFailed{33, 34}};
  counts.channel_notices = {SentAndFailed{35, 36}};
  counts.tone_reloads = 41;
  counts.tone_reload_failures = 42;
  // Alarms in the order silent, stuck, clipping, input_lost. The values alternate so that an index
  // shifted by one gives a wrong line.
  counts.input_alarms_active = {false, true, false, true};
  counts.input_alarm_starts = {51, 52, 53, 54};
  scrape.loaded_tone_sets = {{"Tone1", "Engine 5"}, {"Tone2", "Rescue 2"}};
  scrape.peak_level = 32767;
  scrape.frequency_hz = 1472.9;
  scrape.input_overflows = 61;
  return scrape;
}

TEST(MetricsExposition, LabelValuesAreEscapedAndMadeUtf8) {
  // Backslash, double quote and newline become two-character escapes, while tab and carriage
  // return pass through. Valid UTF-8 is kept, and each byte of an invalid sequence becomes one
  // U+FFFD (EF BF BD). For example, the three-byte surrogate gives three replacements.
  const std::pair<std::string, std::string> cases[] = {
      {"Engine 5", "Engine 5"},
      {"Station \"7\"", "Station \\\"7\\\""},
      {"C:\\tones\\", "C:\\\\tones\\\\"},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"tab\tand\rreturn", "tab\tand\rreturn"},  // the format escapes three characters only
      {"Löschzug 7 – Süd 🚒", "Löschzug 7 – Süd 🚒"},
      {"\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},             // Latin-1 "été"
      {"cut \xC3", "cut \xEF\xBF\xBD"},                       // a sequence missing its end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong "/"
      {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},  // a surrogate
      {"", ""},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(label_value(value), written) << value;
}

// What a scraper relies on: each family declared once by HELP then TYPE
// before its samples, its samples together, counters named ..._total, every
// line ended, and nothing a label value could add.
TEST(MetricsExposition, EveryFamilyIsDeclaredOnceBeforeItsSamples) {
  // The whole text is built from sample_scrape, including the hostile tone set name.
  const std::string text = metrics_exposition(sample_scrape());
  ASSERT_FALSE(text.empty());
  // Every line must end with a newline, the last one included.
  EXPECT_EQ(text.back(), '\n');

  // types maps each declared family to its type, and helped holds the names seen in HELP. current
  // is the family whose samples may follow, and only its TYPE line sets it.
  std::map<std::string, std::string> types;
  std::set<std::string> helped;
  std::string current;
  for (const std::string& line : lines_of(text)) {
    std::istringstream words(line);
    std::string first, second, name, type;
    words >> first;
    if (first == "#") {
      words >> second >> name;
      if (second == "HELP") {
        EXPECT_TRUE(helped.insert(name).second) << "HELP twice: " << name;
        std::string help;
        std::getline(words, help);
        EXPECT_GT(help.size(), 10u) << name;
        // A HELP line closes the previous family, so a sample placed between HELP and TYPE counts
        // as outside its family.
        current.clear();
      } else {
        ASSERT_EQ(second, "TYPE") << line;
        words >> type;
        EXPECT_TRUE(helped.contains(name)) << "TYPE before HELP: " << name;
        EXPECT_TRUE(types.emplace(name, type).second) << "TYPE twice: " << name;
        EXPECT_TRUE(type == "counter" || type == "gauge") << line;
        // Counters end in _total and gauges never do, so a gauge named ..._total or a counter
        // without the suffix fails.
        EXPECT_EQ(type == "counter", name.ends_with("_total")) << name;
        EXPECT_TRUE(name.starts_with("korvane_")) << name;
        current = name;
      }
      continue;
    }
    // The sample name ends at the '{' before its labels or at the space before its value. For
    // example, "korvane_uptime_seconds 3600.25" gives korvane_uptime_seconds.
    const std::string sample_name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(sample_name, current) << "a sample outside its family: " << line;
  }
  EXPECT_FALSE(types.contains("injected_total"));
  // Equal sizes mean every HELP got a TYPE, because a TYPE without HELP was already caught above.
  EXPECT_EQ(types.size(), helped.size());
}

TEST(MetricsExposition, EachValueStandsUnderItsOwnNameAndLabels) {
  const std::vector<std::string> lines = lines_of(metrics_exposition(sample_scrape()));
  // Each value must appear as one whole line. The two adjacent literals for the hostile name join
  // into a single line, in which its quote, newlines and backslash are escaped so it stays inside
  // the toneset label.
  const char* expected[] = {
      "korvane_build_info{version=\"korvane 2.1\"} 1",
      "korvane_start_time_seconds 1714571110.5",
      "korvane_uptime_seconds 3600.25",
      "korvane_pages_recognised_total{toneset=\"Tone1\",description=\"Engine 5\"} 3",
      "korvane_pages_recognised_total{toneset=\"Tone\\\"}\\n# TYPE injected counter\\ninjected_total 1\\n\\\\\","
      "description=\"Löschzug \\\"7\\\"\"} 1",
      "korvane_alert_tasks_running 2",
      "korvane_emails_sent_total{kind=\"text\"} 11",
      "korvane_emails_sent_total{kind=\"mp3\"} 12",
      "korvane_emails_sent_total{kind=\"amr\"} 13",
      "korvane_emails_sent_total{kind=\"gui\"} 14",
      "korvane_emails_sent_total{kind=\"health\"} 15",
      "korvane_emails_failed_total{kind=\"text\"} 1",
      "korvane_emails_failed_total{kind=\"mp3\"} 2",
      "korvane_emails_failed_total{kind=\"amr\"} 3",
      "korvane_emails_failed_total{kind=\"gui\"} 4",
      "korvane_emails_failed_total{kind=\"health\"} 5",
      "korvane_uploads_sent_total 21",
      "korvane_uploads_failed_total 22",
      "korvane_service_requests_sent_total{request=\"prealert\"} 31",
      "korvane_service_requests_sent_total{request=\"audio_alert\"} 33",
      "korvane_service_requests_failed_total{request=\"prealert\"} 32",
      "korvane_service_requests_failed_total{request=\"audio_alert\"} 34",
      "korvane_channel_notices_sent_total{channel=\"webhook\"} 35",
      "korvane_channel_notices_failed_total{channel=\"webhook\"} 36",
      "korvane_input_peak_level 32767",
      "korvane_input_frequency_hertz 1472.9",
      "korvane_input_overflows_total 61",
      "korvane_input_alarm_active{alarm=\"silent\"} 0",
      "korvane_input_alarm_active{alarm=\"stuck\"} 1",
      "korvane_input_alarm_active{alarm=\"clipping\"} 0",
      "korvane_input_alarm_active{alarm=\"input_lost\"} 1",
      "korvane_input_alarms_total{alarm=\"silent\"} 51",
      "korvane_input_alarms_total{alarm=\"stuck\"} 52",
      "korvane_input_alarms_total{alarm=\"clipping\"} 53",
      "korvane_input_alarms_total{alarm=\"input_lost\"} 54",
      "korvane_tone_reloads_total 41",
      "korvane_tone_reload_failures_total 42",
  };
  for (const char* line : expected) EXPECT_THAT(lines, Contains(line));
  // The escaped name must not put its fake sample on a line of its own.
  EXPECT_THAT(lines, Not(Contains("injected_total 1")));
}

// A loaded tone set shows 0 before its first page, so a scraper sees the
// first page as an increase; a counted tone set a reload removed stays.
TEST(MetricsExposition, LoadedToneSetsShowZeroAndCountedOnesStayAfterRemoval) {
  // Only the tone set fields are filled, and everything else stays at its default.
  MetricsScrape scrape;
  scrape.loaded_tone_sets = {{"Tone1", "Engine 5"}, {"Tone2", "Rescue 2"}};
  scrape.counts.pages = {{"Tone1", "Engine 5", 4}, {"Tone9", "Medic 9", 2}};
  std::vector<std::string> pages;
  for (const std::string& line : lines_of(metrics_exposition(scrape))) {
    if (line.starts_with("korvane_pages_recognised_total{")) pages.push_back(line);
  }
  // The whole vector is compared, so the order counts too: Tone1 with 4, Tone2 loaded but never
  // paged with 0, and Tone9, counted but no longer loaded, keeping its 2.
  EXPECT_EQ(pages, (std::vector<std::string>{
                       "korvane_pages_recognised_total{toneset=\"Tone1\",description=\"Engine 5\"} 4",
                       "korvane_pages_recognised_total{toneset=\"Tone2\",description=\"Rescue 2\"} 0",
                       "korvane_pages_recognised_total{toneset=\"Tone9\",description=\"Medic 9\"} 2",
                   }));
}

}  // namespace
}  // namespace korvane
