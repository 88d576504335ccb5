#include "redundancy/liveness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace korvane {
namespace {

constexpr double NOW = 1700000301.25;
constexpr const char* OWN = "own\t1700000301.25\n";
constexpr const char* OWN_SHOWN = "'own\\t1700000301.25'";

using NoticeFields = std::tuple<std::string, std::string, std::size_t>;

std::vector<NoticeFields> fields_of(const std::vector<LivenessNotice>& notices) {
  std::vector<NoticeFields> fields;
  for (const auto& notice : notices) fields.emplace_back(notice.subject, notice.body, notice.after_log_lines);
  return fields;
}

NoticeFields down(const std::string& alias, const std::string& minutes, std::size_t after_log_lines) {
  return {alias + " Korvane down ",
          "Korvane instance " + alias + " has not been heard from for " + minutes + " minutes", after_log_lines};
}

NoticeFields back_up(const std::string& alias, std::size_t after_log_lines) {
  return {alias + " Korvane back up ", "Korvane instance " + alias + " is back online.", after_log_lines};
}

// The instance "own" checks the file "kvn.txt" at NOW with a down alert time
// of 300 s. Each row gives the whole new text, every log line in order and
// every notice with the log line it follows.
TEST(TrackingUpdate, NewTextNoticesAndLogLinesFollowTheFile) {
  struct Case {
    std::string name;
    std::string text;
    std::string content;
    std::vector<std::string> log_lines;
    std::vector<NoticeFields> notices;
  };
  const std::vector<Case> cases = {
      {"empty file", "", OWN, {"[]", "empty file, adding this entry", std::string("[") + OWN_SHOWN + "]"}, {}},
      {"blank lines only: no entry, but not empty",
       "\n\r\n\r",
       OWN,
       {"['', '', '']", std::string("[") + OWN_SHOWN + "]"},
       {}},
      {"silent for exactly the down time",
       "other\t1700000001.25\n",
       std::string("other\t1700000001.25\n") + OWN,
       {"['other\\t1700000001.25']", std::string("['other\\t1700000001.25', ") + OWN_SHOWN + "]"},
       {}},
      {"silent one second longer than the down time",
       "other\t1700000000.25\n",
       std::string("other\t1700000000.25\t1\n") + OWN,
       {"['other\\t1700000000.25']", "Korvane instance other has not been heard from for 5 minutes",
        std::string("['other\\t1700000000.25\\t1', ") + OWN_SHOWN + "]"},
       {down("other", "5", 1)}},
      {"minutes drop their remainder: 10 min 59 s",
       "other\t1699999642.25\n",
       std::string("other\t1699999642.25\t1\n") + OWN,
       {"['other\\t1699999642.25']", "Korvane instance other has not been heard from for 10 minutes",
        std::string("['other\\t1699999642.25\\t1', ") + OWN_SHOWN + "]"},
       {down("other", "10", 1)}},
      {"a marked line stays however old, with any mark but 0",
       "other\t1.5\t1\nthird\t2.5\t2\n",
       std::string("other\t1.5\t1\nthird\t2.5\t2\n") + OWN,
       {"['other\\t1.5\\t1', 'third\\t2.5\\t2']", "notification for other already sent",
        "notification for third already sent",
        std::string("['other\\t1.5\\t1', 'third\\t2.5\\t2', ") + OWN_SHOWN + "]"},
       {}},
      {"a mark of 0 is read but is no mark; the time is written again as a number",
       "other\t1.5\t0\nthird\t1e3\n",
       std::string("other\t1.5\t1\nthird\t1000.0\t1\n") + OWN,
       {"['other\\t1.5\\t0', 'third\\t1e3']", "notification for other already sent",
        "Korvane instance other has not been heard from for 28333338 minutes",
        "Korvane instance third has not been heard from for 28333321 minutes",
        std::string("['other\\t1.5\\t1', 'third\\t1000.0\\t1', ") + OWN_SHOWN + "]"},
       {down("other", "28333338", 2), down("third", "28333321", 3)}},
      {"a third field that is no number is no mark and is replaced by the mark",
       "other\t1.5\tyes\textra\n",
       std::string("other\t1.5\t1\n") + OWN,
       {"['other\\t1.5\\tyes\\textra']", "Korvane instance other has not been heard from for 28333338 minutes",
        std::string("['other\\t1.5\\t1', ") + OWN_SHOWN + "]"},
       {down("other", "28333338", 1)}},
      {"own line marked: back-up notice, mark cleared",
       "own\t1699990000.5\t1\n",
       OWN,
       {"['own\\t1699990000.5\\t1']", "notification for own already sent", "found a duplicate for own at 1699990000.5",
        "Korvane instance own is back online.", std::string("[") + OWN_SHOWN + "]"},
       {back_up("own", 3)}},
      {"own line with a mark of 0: no back-up notice",
       "own\t5\t0\n",
       OWN,
       {"['own\\t5\\t0']", "notification for own already sent", "found a duplicate for own at 5.0",
        std::string("[") + OWN_SHOWN + "]"},
       {}},
      {"lines that need no change come back byte for byte, CR LF in and LF out",
       "other\t 1700000300.5 \textra\r\nthird\t1700000200.000\tno\r\n",
       std::string("other\t 1700000300.5 \textra\nthird\t1700000200.000\tno\n") + OWN,
       {"['other\\t 1700000300.5 \\textra', 'third\\t1700000200.000\\tno']",
        std::string("['other\\t 1700000300.5 \\textra', 'third\\t1700000200.000\\tno', ") + OWN_SHOWN + "]"},
       {}},
      {"own alias twice: both rewritten in place",
       "own\t1.0\nother\t1700000300.0\nown\t2.0\n",
       std::string(OWN) + "other\t1700000300.0\n" + OWN,
       {"['own\\t1.0', 'other\\t1700000300.0', 'own\\t2.0']", "found a duplicate for own at 1.0",
        "found a duplicate for own at 2.0",
        std::string("[") + OWN_SHOWN + ", 'other\\t1700000300.0', " + OWN_SHOWN + "]"},
       {}},
      {"times that are no number: kept, logged once, the others still checked",
       "bad\tyesterday\nworse\t\nother\t1.0\nnan\tnan\nbig\t1e999\n",
       std::string("bad\tyesterday\nworse\t\nother\t1.0\t1\nnan\tnan\nbig\t1e999\n") + OWN,
       {"['bad\\tyesterday', 'worse\\t', 'other\\t1.0', 'nan\\tnan', 'big\\t1e999']",
        "kvn.txt holds lines whose time is not a number - kept as they are",
        "Korvane instance other has not been heard from for 28333338 minutes",
        std::string("['bad\\tyesterday', 'worse\\t', 'other\\t1.0\\t1', 'nan\\tnan', 'big\\t1e999', ") + OWN_SHOWN +
            "]"},
       {down("other", "28333338", 2)}},
      {"LF, CR LF and a lone CR each end a line; LF CR is two; the last needs none",
       "a\t1700000300.0\rb\t1700000300.0\r\nc\t1700000300.0\n\rd\t1700000300.0",
       std::string("a\t1700000300.0\nb\t1700000300.0\nc\t1700000300.0\nd\t1700000300.0\n") + OWN,
       {"['a\\t1700000300.0', 'b\\t1700000300.0', 'c\\t1700000300.0', '', 'd\\t1700000300.0']",
        std::string("['a\\t1700000300.0', 'b\\t1700000300.0', 'c\\t1700000300.0', 'd\\t1700000300.0', ") +
            OWN_SHOWN + "]"},
       {}},
      {"lines without a TAB are dropped; aliases match whole and by case",
       "no tab here\nOwn\t1700000300.0\nown \t1700000300.0\nown2\t1700000300.0\n",
       std::string("Own\t1700000300.0\nown \t1700000300.0\nown2\t1700000300.0\n") + OWN,
       {"['no tab here', 'Own\\t1700000300.0', 'own \\t1700000300.0', 'own2\\t1700000300.0']",
        std::string("['Own\\t1700000300.0', 'own \\t1700000300.0', 'own2\\t1700000300.0', ") + OWN_SHOWN + "]"},
       {}},
      {"notices go out in file order, each after the log lines before it",
       "a\t1.0\nown\t1700000000.0\t1\nb\t2.0\n",
       std::string("a\t1.0\t1\n") + OWN + "b\t2.0\t1\n",
       {"['a\\t1.0', 'own\\t1700000000.0\\t1', 'b\\t2.0']",
        "Korvane instance a has not been heard from for 28333338 minutes", "notification for own already sent",
        "found a duplicate for own at 1700000000.0", "Korvane instance own is back online.",
        "Korvane instance b has not been heard from for 28333338 minutes",
        std::string("['a\\t1.0\\t1', ") + OWN_SHOWN + ", 'b\\t2.0\\t1']"},
       {down("a", "28333338", 1), back_up("own", 4), down("b", "28333338", 5)}},
      {"aliases from the file: non-ASCII as they are, control characters escaped in the log only",
       "Zürich Süd\t1.0\nIt's \x1b[2J\t1.0\t1\n",
       std::string("Zürich Süd\t1.0\t1\nIt's \x1b[2J\t1.0\t1\n") + OWN,
       {"['Zürich Süd\\t1.0', \"It's \\x1b[2J\\t1.0\\t1\"]",
        "Korvane instance Zürich Süd has not been heard from for 28333338 minutes",
        "notification for It's \\x1b[2J already sent",
        std::string("['Zürich Süd\\t1.0\\t1', \"It's \\x1b[2J\\t1.0\\t1\", ") + OWN_SHOWN + "]"},
       {down("Zürich Süd", "28333338", 1)}},
  };
  for (const auto& c : cases) {
    const TrackingUpdate update = update_KVN_tracking(c.text, "kvn.txt", "own", 300, NOW);
    EXPECT_EQ(update.content, c.content) << c.name;
    EXPECT_EQ(update.log_lines, c.log_lines) << c.name;
    EXPECT_EQ(fields_of(update.notices), c.notices) << c.name;
  }
}

// A file that was just written, read again at once, needs no notice and
// comes back the same: the program reads what it writes.
TEST(TrackingUpdate, WrittenTextReadsBackUnchanged) {
  const TrackingUpdate first = update_KVN_tracking("a\t0.1\nb\t1700000300.123456789\n", "kvn.txt", "own", 300, NOW);
  ASSERT_EQ(first.notices.size(), 1u);
  const TrackingUpdate again = update_KVN_tracking(first.content, "kvn.txt", "own", 300, NOW);
  EXPECT_EQ(again.content, first.content);
  EXPECT_TRUE(again.notices.empty());
  EXPECT_EQ(first.content, std::string("a\t0.1\t1\nb\t1700000300.123456789\n") + OWN);
}

// Times the run takes from the settings and the clock: the down alert time
// decides alone, and the own line carries the time as the shortest text.
TEST(TrackingUpdate, DownAlertTimeAndClockComeFromTheCaller) {
  const TrackingUpdate short_wait = update_KVN_tracking("other\t100.0\n", "kvn.txt", "own", 30, 131.5);
  EXPECT_EQ(short_wait.content, "other\t100.0\t1\nown\t131.5\n");
  ASSERT_EQ(short_wait.notices.size(), 1u);
  EXPECT_EQ(short_wait.notices[0].body, "Korvane instance other has not been heard from for 0 minutes");

  const TrackingUpdate long_wait = update_KVN_tracking("other\t100.0\n", "kvn.txt", "own", 3600, 3700.0);
  EXPECT_EQ(long_wait.content, "other\t100.0\nown\t3700.0\n");
  EXPECT_TRUE(long_wait.notices.empty());
}

// The file's name comes from the settings: a control character in it shows
// as an escape, not as itself.
TEST(TrackingUpdate, FileNameInTheLogIsEscaped) {
  const TrackingUpdate update = update_KVN_tracking("other\tlater\n", "kvn\x1b[2J.txt", "own", 300, NOW);
  EXPECT_EQ(update.log_lines.at(1), "kvn\\x1b[2J.txt holds lines whose time is not a number - kept as they are");
}

// The loop's passes, with runs that end when the row says so.
TEST(LivenessSchedule, StartsAtTheFirstPassThenAfterAThirdOfTheDownTimeAndNeverTwice) {
  RedundancySettings redundancy;
  redundancy.redundant = true;
  redundancy.file_access = "ftp";
  redundancy.redundant_down_alert_time = 300;  // a run every 99 s at most
  LivenessSchedule schedule(redundancy);
  ASSERT_TRUE(schedule.enabled());

  struct Pass {
    double now;
    bool end_running_first;
    bool starts;
  };
  const std::vector<Pass> passes = {
      {5000.0, false, true},    // first pass
      {5000.5, false, false},   // busy
      {5010.0, true, false},    // ended, but not due
      {5099.0, false, false},   // exactly 0.33 x 300: not more
      {5099.5, false, true},
      {5300.0, false, false},   // due, but the run is still busy
      {5400.0, false, false},   // still busy
      {5400.5, true, true},     // ended: starts at once, long after it was due
      {5450.0, true, false},    // the interval counts from the last start
      {5499.6, false, true},
  };
  std::vector<std::function<void()>> running;
  int runs = 0;
  for (const Pass& pass : passes) {
    if (pass.end_running_first) {
      for (auto& task : running) task();
      running.clear();
    }
    const bool started = schedule.start_if_due(
        pass.now, [&](std::function<void()> task) { running.push_back(std::move(task)); }, [&] { ++runs; });
    EXPECT_EQ(started, pass.starts) << "at " << pass.now;
  }
  EXPECT_EQ(running.size(), 1u);
  EXPECT_EQ(runs, 3);  // the tasks that were ended ran their runs
}

TEST(LivenessSchedule, ExistsOnlyForRedundancyThroughFtp) {
  struct Case {
    bool redundant;
    std::string file_access;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {true, "ftp", true}, {false, "ftp", false}, {true, "local", false}, {true, "FTP", false}, {true, "", false}};
  for (const auto& c : cases) {
    RedundancySettings redundancy;
    redundancy.redundant = c.redundant;
    redundancy.file_access = c.file_access;
    LivenessSchedule schedule(redundancy);
    EXPECT_EQ(schedule.enabled(), c.enabled) << c.file_access;
    bool spawned = false;
    EXPECT_EQ(schedule.start_if_due(0, [&](std::function<void()>) { spawned = true; }, [] {}), c.enabled);
    EXPECT_EQ(spawned, c.enabled) << c.file_access;
  }
}

// A run that throws still ends, and a task that cannot be started leaves no
// run busy and counts as no start.
TEST(LivenessSchedule, FailuresLeaveNoRunBusy) {
  RedundancySettings redundancy;
  redundancy.redundant = true;
  redundancy.file_access = "ftp";
  redundancy.redundant_down_alert_time = 300;
  LivenessSchedule schedule(redundancy);

  const auto refuse = [](std::function<void()>) { throw std::runtime_error("no thread"); };
  EXPECT_THROW(schedule.start_if_due(100, refuse, [] {}), std::runtime_error);

  std::function<void()> task;
  const auto keep = [&](std::function<void()> t) { task = std::move(t); };
  EXPECT_TRUE(schedule.start_if_due(101, keep, [] { throw std::runtime_error("run failed"); }));
  EXPECT_THROW(task(), std::runtime_error);
  EXPECT_TRUE(schedule.start_if_due(200.1, keep, [] {}));
}

}  // namespace
}  // namespace korvane
