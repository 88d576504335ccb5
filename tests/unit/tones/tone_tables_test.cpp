/*
 * Tests ToneReload, which reads tones.cfg, compares it with the last applied text and, when it
 * differs, waits for active alerts to clear before swapping the ToneTables snapshot and rearming
 * every set. The fixture keeps a temporary tones.cfg, a Logger writing to `console`, the tables
 * and an AlertList whose emptiness is the reload's alert check. `reload_with` writes a file,
 * clears the console and returns only the lines of one reload. `armed` and `disable` act through
 * ToneArming on whichever snapshot is current. The tests also cover duplicate sections and
 * descriptions, failed reads and the reload metrics.
 */
#include "tones/tone_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "alert/alert_list.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/tasks.hpp"
#include "detect/tone_arming.hpp"
#include "detect/unheard_tones.hpp"

namespace korvane {
namespace {

// Three sets whose positions follow file order: Tone1 at 0, Tone2 at 1, Longtone1 at 2.
const std::string THREE_SETS =
    "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\n\n"
    "[Tone2]\ndescription = Engine 2\natone = 700\nbtone = 900\n\n"
    "[Longtone1]\ndescription = Siren\nlongtone = 1500\n";

// Parses to the same settings as THREE_SETS, which shows that the comparison ignores section
// order, comment lines and key case.
const std::string REWRITTEN_SAME =  // reordered, commented, keys in other case
    "# rewritten by hand\n"
    "[Longtone1]\nLongTone = 1500\nDescription = Siren\n\n"
    "[Tone2]\n; second engine\nBTONE = 900\ndescription = Engine 2\natone = 700\n\n"
    "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// regex_match must match the whole line, so partial patterns end in ".*".
bool contains_line(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex whole(pattern);
  for (const auto& line : lines) {
    if (std::regex_match(line, whole)) return true;
  }
  return false;
}

// TIME matches the clock-and-date stamp and EPOCH the seconds stamp that reload log lines end
// with.
constexpr const char* TIME = R"(\d\d:\d\d:\d\d on \d\d/\d\d/\d\d)";
constexpr const char* EPOCH = R"(\d+\.\d+)";

class ToneReloadTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::ostringstream console;
  Logger log{console, dir.path(), now_seconds()};
  ToneTables tables;
  ToneArming arming;
  AlertList alerts;
  ToneReload reload{tables, [this] { return !alerts.empty(); }, log, dir / "tones.cfg", 120, 0.01};

  void write_tones(const std::string& text) { test_support::write_file(dir / "tones.cfg", text); }

  // The lines one reload printed.
  std::vector<std::string> reload_with(const std::string& text) {
    write_tones(text);
    console.str("");
    reload_tones(reload);
    return lines_of(console.str());
  }

  std::vector<std::string> names() const {
    std::vector<std::string> listed;
    for (const ToneSet& set : tables.current()->tone_sets()) listed.push_back(set.name);
    return listed;
  }

  // A set missing from the current snapshot fails the test, but arming is still asked so the check
  // returns a value.
  bool armed(const std::string& name) const {
    const auto tones = tables.current();
    if (!tones->position(name)) ADD_FAILURE() << name << " is not loaded";
    return arming.armed(*tones, name);
  }
  void disable(const std::string& name) { arming.disable(*tables.current(), name); }
};

// With an empty API key no sync runs, so exactly three lines appear in this order: read, changed,
// applied with no alert waiting.
TEST_F(ToneReloadTest, FirstLoadReadsLogsAndArmsEveryToneSet) {
  write_tones(THREE_SETS);
  sync_and_reload_tones(reload, "");
  const auto lines = lines_of(console.str());
  ASSERT_EQ(lines.size(), 3U) << console.str();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("Successfully retrieved local tone info at ") + TIME)));
  EXPECT_EQ(lines[1], "tone config has changed & will now be updated");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(std::string("no alerts active - updating tone config at ") + EPOCH)));

  EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1"}));
  const auto tones = tables.current();
  const std::vector<std::pair<std::string, std::size_t>> positions{{"Tone1", 0}, {"Tone2", 1}, {"Longtone1", 2}};
  for (const auto& [name, position] : positions) EXPECT_EQ(tones->position(name), position) << name;
  for (const char* name : {"Tone1", "Tone2", "Longtone1"}) EXPECT_TRUE(armed(name)) << name;
  EXPECT_EQ(tones->descriptions(), (std::vector<std::string>{"Engine 1", "Engine 2", "Siren"}));
}

TEST_F(ToneReloadTest, EveryLoadWarnsOfEachToneSetThatCanNeverBeMatched) {
  // The hook runs after each load that swaps the tables, so the warning repeats only when the file
  // changed.
  reload.loaded = [this](const ToneSnapshot& tones) { warn_never_heard_tone_sets(tones, log, 0); };
  const std::string unheard = "[Tone7]\ndescription = Löschzug 7\natone = 4000\nbtone = 1472.9\n";
  const std::string warning =
      "tones.cfg warning - tone set Tone7 (Löschzug 7) can never be matched, its pages are always missed: tone A "
      "4000.0 Hz is outside the band Korvane hears, 247.4 Hz to 3001.0 Hz";
  // The second pass appends record_seconds to Tone7, the last section, so the text differs and is
  // loaded again.
  for (int load = 0; load < 2; ++load) {
    // The second file changes another value of the set: loaded again, warned again.
    const auto lines = reload_with(THREE_SETS + unheard + (load ? "record_seconds = 9\n" : ""));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << console.str();
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1", "Tone7"})) << "loaded all the same";
  // Dropping Tone7 is itself a change, but with Tone7 gone there is nothing to warn about.
  const auto unchanged = reload_with(THREE_SETS);
  EXPECT_EQ(std::count(unchanged.begin(), unchanged.end(), warning), 0) << console.str();
}

// An unchanged file keeps the snapshot in force, so Tone2 stays disabled and the sets keep their
// old order even though REWRITTEN_SAME lists Longtone1 first.
TEST_F(ToneReloadTest, AnEquivalentFileChangesNothingAndADisabledToneSetStaysDisabled) {
  reload_with(THREE_SETS);
  disable("Tone2");
  for (const std::string& text : {THREE_SETS, REWRITTEN_SAME}) {
    const auto lines = reload_with(text);
    EXPECT_TRUE(contains_line(lines, "tone config is unchanged")) << console.str();
    EXPECT_FALSE(contains_line(lines, "tone config has changed.*")) << console.str();
    EXPECT_FALSE(armed("Tone2"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1"})) << "old order stays";
  }
}

TEST_F(ToneReloadTest, ChangingOneValueRebuildsEverythingAndRearms) {
  reload_with(THREE_SETS);
  disable("Tone2");
  disable("Longtone1");
  std::string changed = THREE_SETS;
  // 15 is the length of "longtone = 1500".
  changed.replace(changed.find("longtone = 1500"), 15, "longtone = 1600");
  const auto lines = reload_with(changed);
  EXPECT_TRUE(contains_line(lines, "tone config has changed & will now be updated"));
  // A rebuild arms every set again, including the two disabled before it.
  for (const char* name : {"Tone1", "Tone2", "Longtone1"}) EXPECT_TRUE(armed(name)) << name;
  const auto tones = tables.current();
  // Longtone1 is at position 2, and its template fills 30 slots with 1600 Hz.
  EXPECT_EQ(std::vector<double>(tones->expected_slots(2).begin(), tones->expected_slots(2).end()),
            std::vector<double>(30, 1600.0));

  // The applied text becomes the comparison base, so reading it again reports no change.
  EXPECT_TRUE(contains_line(reload_with(changed), "tone config is unchanged")) << "the change became toneconfig_prev";
}

TEST_F(ToneReloadTest, AFileThatCannotBeUsedKeepsTheToneSetsInUse) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected_line;  // besides the failure's details
  };
  // The repeated-section pattern escapes the brackets because it is a regex. The header "[Tone1]
  // " with trailing spaces still counts as Tone1. In the history case, 4 s + 0.2 s + 4 s gives 20
  // + 1 + 20 = 41 slots.
  const Case cases[] = {
      {"repeated section", THREE_SETS + "\n[Tone1]  \ndescription = again\natone = 1\nbtone = 2\n",
       "tones.cfg warning - \\[Tone1\\] found more than once in tones.cfg.  Please fix tones.cfg file"},
      {"no Description", THREE_SETS + "\n[Tone3]\natone = 1\nbtone = 2\n", ".*description.*"},
      {"longer than the history", THREE_SETS + "\n[Tone3]\ndescription = Far\natone = 1\nbtone = 2\n"
                                               "atonelength = 4\nbtonelength = 4\ngaplength = 0.2\n",
       ".*Tone3.*41 slots.*"},
      {"not the dialect", THREE_SETS + "a line without a separator\n", ".*line.*"},
      {"lone % in an optional key", THREE_SETS + "alert_command = echo %TEMP%\n", ".*%TEMP%.*"},
  };
  for (const Case& c : cases) {
    // Resets to the three sets with Tone1 disabled, so an untouched snapshot is visible as Tone1
    // staying disarmed.
    reload_with(THREE_SETS);
    disable("Tone1");
    // The second attempt must fail the same way, which shows a rejected text never becomes the
    // comparison base.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto lines = reload_with(c.text);
      EXPECT_TRUE(contains_line(lines, c.expected_line)) << c.what << "\n" << console.str();
      EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1"})) << c.what;
      EXPECT_FALSE(armed("Tone1")) << c.what << ": the snapshot in force untouched";
    }
  }
}

TEST_F(ToneReloadTest, ARepeatedSectionIsReportedOnceInOrderOfFirstOccurrence) {
  const auto lines = reload_with("[B]\n[A]\n[B]\n[A]\n[B]\n[a]\n");
  std::vector<std::string> warnings;
  for (const auto& line : lines) {
    if (line.starts_with("tones.cfg warning")) warnings.push_back(line);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "tones.cfg warning - [B] found more than once in tones.cfg.  Please fix tones.cfg file",
                          "tones.cfg warning - [A] found more than once in tones.cfg.  Please fix tones.cfg file"}));
  // A file with repeated sections is rejected before the success line is logged.
  EXPECT_FALSE(contains_line(lines, "Successfully.*"));
}

TEST_F(ToneReloadTest, AMissingFileLoadsNothingAndAnEmptiedOneClearsTheTables) {
  // No file exists yet, so nothing is read and the tables stay empty.
  reload_tones(reload);
  EXPECT_FALSE(contains_line(lines_of(console.str()), "Successfully.*")) << console.str();
  EXPECT_TRUE(names().empty());

  // A file with no sections equals the empty start, so nothing is applied.
  EXPECT_TRUE(contains_line(reload_with(""), "tone config is unchanged")) << "no sections equals the start";
  reload_with(THREE_SETS);
  // A comment-only file after three sets is a change, and it goes through the normal update path
  // to empty the tables.
  EXPECT_TRUE(contains_line(reload_with("# nothing here\n"), "no alerts active - updating tone config at .*"));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(tables.current()->size(), 0U);
}

TEST_F(ToneReloadTest, ATonesFileThatCannotBeReadIsLoggedWithItsPathAndTheSystemsReason) {
  reload_with(THREE_SETS);
  struct Case {
    const char* name;
    bool folder;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.cfg", false, "No such file or directory"},
      {"folder.cfg", true, "Is a directory"},
  };
  for (const Case& c : cases) {
    // The folder is created in place of the file so that reading it fails with the system's
    // directory error.
    if (c.folder) std::filesystem::create_directory(dir / c.name);
    // tones_file stays changed for the later cases, while the tables keep the three sets loaded
    // before.
    reload.tones_file = dir / c.name;
    console.str("");
    reload_tones(reload);
    const auto lines = lines_of(console.str());
    EXPECT_TRUE(contains_line(lines, "cannot read tone file " + reload.tones_file.string() + ": " + c.reason))
        << console.str();
    EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1"})) << c.name;
  }
}

TEST_F(ToneReloadTest, AChangeWaitsUntilTheLastAlertIsWithdrawn) {
  reload_with(THREE_SETS);
  const AlertGroup group{{"Tone1", "Engine 1", 1714571110.5, std::nullopt}};
  alerts.register_group(group);
  // The thread polls the log until the reload reports it is waiting, then withdraws the alert.
  // This fixes the order: the reload must block first and then continue.
  std::thread alert_task([&] {
    // Ends its alert only once the reload is seen waiting for it.
    while (log.send_log_data().find("an alert is active") == std::string::npos) pause_for(0.01);
    alerts.withdraw(group);
  });
  const auto lines = reload_with(THREE_SETS + "\n[Tone3]\ndescription = New\natone = 1\nbtone = 2\n");
  alert_task.join();
  EXPECT_TRUE(contains_line(lines, std::string("an alert is active - waiting to update tone config at ") + EPOCH));
  EXPECT_TRUE(contains_line(lines, std::string("no alerts active - updating tone config at ") + EPOCH));
  EXPECT_EQ(names(), (std::vector<std::string>{"Tone1", "Tone2", "Longtone1", "Tone3"}));
}

TEST_F(ToneReloadTest, AnAlertThatOutlastsTheWaitDefersTheChangeToTheNextReload) {
  // A short wait so that the registered alert outlasts it within this test.
  reload.alert_wait_seconds = 0.05;
  reload_with(THREE_SETS);
  const AlertGroup group{{"Tone1", "Engine 1", 1714571110.5, std::string("p-1")}};
  alerts.register_group(group);
  const std::string changed = THREE_SETS + "\n[Tone3]\ndescription = New\natone = 1\nbtone = 2\n";
  const auto lines = reload_with(changed);
  EXPECT_TRUE(contains_line(
      lines, std::string("timed out at ") + EPOCH +
                 " trying to update tones due to active alerts - will try again at next update interval"));
  EXPECT_FALSE(contains_line(lines, "no alerts active.*"));
  EXPECT_EQ(names().size(), 3U);

  alerts.withdraw(group);
  // The timed-out text was not taken as the base, so the next reload still sees it as a change and
  // applies it.
  EXPECT_TRUE(contains_line(reload_with(changed), "tone config has changed & will now be updated"));
  EXPECT_EQ(names().size(), 4U);
}

TEST_F(ToneReloadTest, DuplicateDescriptionsGiveOneWarningAndBothToneSetsStay) {
  reload_with(THREE_SETS);
  check_duplicate_descriptions(tables, log);
  EXPECT_FALSE(contains_line(lines_of(console.str()), "tones.cfg warning.*"));

  // "Engine: 1" and "Engine_ 1" count as duplicates of "Engine 1", yet the check logs one line for
  // all of them and unloads none.
  reload_with(THREE_SETS + "[Tone3]\ndescription = Engine: 1\natone = 1\nbtone = 2\n"
                           "[Tone4]\ndescription = Engine_ 1\natone = 3\nbtone = 4\n");
  console.str("");
  check_duplicate_descriptions(tables, log);
  EXPECT_EQ(lines_of(console.str()),
            std::vector<std::string>{"tones.cfg warning - One or more duplicate Descriptions was found in "
                                     "tones.cfg.  Please fix tones.cfg file and ensure each tone set has a "
                                     "different Description"});
  EXPECT_EQ(names().size(), 5U);
}

// Every reload counts once; only those that left the tables as they were
// because something failed count as failures, an unchanged file does not.
TEST_F(ToneReloadTest, EachReloadIsCountedAndFailuresApart) {
  // The counters are read after each step; a cumulative failure count checks that each step added
  // at most one.
  Metrics metrics;
  reload.metrics = &metrics;
  reload.alert_wait_seconds = 0.05;
  const std::string changed = THREE_SETS + "\n[Tone3]\ndescription = New\natone = 1\nbtone = 2\n";
  const AlertGroup group{{"Tone1", "Engine 1", 1714571110.5, std::nullopt}};
  struct Step {
    const char* what;
    std::function<void()> run;
    bool failed;
  };
  const Step steps[] = {
      {"first load", [&] { reload_with(THREE_SETS); }, false},
      {"unchanged", [&] { reload_with(REWRITTEN_SAME); }, false},
      {"tone set without a Description", [&] { reload_with(THREE_SETS + "\n[Tone3]\natone = 1\nbtone = 2\n"); },
       true},
      {"alert outlasts the wait", [&] {
         // The alert outlasts the 0.05 s wait, so this reload fails. Withdrawing afterwards lets
         // the next step apply the same text.
         alerts.register_group(group);
         reload_with(changed);
         alerts.withdraw(group);
       }, true},
      {"changed", [&] { reload_with(changed); }, false},
      {"file missing", [&] {
         // With the file gone, the read fails, which counts as a reload and as a failure.
         std::filesystem::remove(dir / "tones.cfg");
         reload_tones(reload);
       }, true},
  };
  std::uint64_t reloads = 0;
  std::uint64_t failures = 0;
  for (const Step& step : steps) {
    step.run();
    ++reloads;
    failures += step.failed ? 1 : 0;
    const MetricCounts counts = metrics.counts();
    EXPECT_EQ(counts.tone_reloads, reloads) << step.what;
    EXPECT_EQ(counts.tone_reload_failures, failures) << step.what;
  }
  EXPECT_EQ(names().size(), 4U) << "the changed file was applied";
}

}  // namespace
}  // namespace korvane
