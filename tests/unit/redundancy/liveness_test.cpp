/*
 * Unit tests for the redundancy liveness logic. update_liveness reads every instance's liveness
 * file and returns the own file's new text, the notices to send and the log lines.
 * instance_file_name and alias_of_instance_file map an alias to a file name in the shared folder
 * and back. LivenessSchedule decides when a liveness run may start. A liveness line is an alias, a
 * tab and a timestamp, optionally followed by a tab and a mark, where 1 records that the named
 * instance was reported down.
 */
#include "redundancy/liveness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace korvane {
namespace {

// The fraction checks that timestamps are written back with their decimals, as in
// "own\t1700000301.25".
constexpr double NOW = 1700000301.25;
using NoticeFields = std::pair<std::string, std::string>;

std::vector<NoticeFields> fields_of(const std::vector<LivenessNotice>& notices) {
  std::vector<NoticeFields> fields;
  for (const auto& notice : notices) fields.emplace_back(notice.subject, notice.body);
  return fields;
}

// The subject ends in a space; the minutes come in as text so the rows show the rounded value.
NoticeFields down(const std::string& alias, const std::string& minutes) {
  return {alias + " Korvane down ", "Korvane instance " + alias + " has not been heard from for " + minutes + " minutes"};
}

NoticeFields back_up(const std::string& alias) {
  return {alias + " Korvane back up ", "Korvane instance " + alias + " is back online."};
}

// The instance "own" runs its check at NOW with a down alert time of 300 s,
// given every liveness file found. Each row gives the own file's new text
// and the notices.
TEST(UpdateLiveness, FilesOfAllInstancesGiveTheOwnFileAndTheNotices) {
  struct Case {
    std::string name;
    std::vector<InstanceFile> files;
    std::string content;
    std::vector<NoticeFields> notices;
  };
  // Every expected content starts with this line; any down mark the own file carries follows it.
  const std::string own = "own\t1700000301.25\n";
  // b last heard at 1700000000.25 is 301 s before NOW, more than 300, so it is reported with
  // 301/60 rounded down to 5 minutes. 1699999642.25 is 659 s back, giving 10, and 1700000001.25 is
  // exactly 300 s back and is not reported. A mark counts as already told only when its timestamp
  // equals that last-heard time, so a mark at 1699990000.0 still brings a notice.
  const std::vector<Case> cases = {
      {"first run, nobody else", {}, own, {}},
      {"other heard from", {{"b", "b\t1700000200.0\n"}, {"own", "own\t1700000000.0\n"}}, own, {}},
      {"other silent exactly the down time", {{"b", "b\t1700000001.25\n"}}, own, {}},
      {"other silent a second longer", {{"b", "b\t1700000000.25\n"}}, own + "b\t1700000000.25\t1\n", {down("b", "5")}},
      {"10 min 59 s gives 10", {{"b", "b\t1699999642.25\n"}}, own + "b\t1699999642.25\t1\n", {down("b", "10")}},
      {"already reported by the own file", {{"b", "b\t1700000000.25\n"}, {"own", "own\t1700000200.0\nb\t1700000000.25\t1\n"}},
       own + "b\t1700000000.25\t1\n", {}},
      {"already reported by a third", {{"b", "b\t1700000000.25\n"}, {"c", "c\t1700000300.0\nb\t1700000000.25\t1\n"}},
       own + "b\t1700000000.25\t1\n", {}},
      {"a report of an earlier silence", {{"b", "b\t1700000000.25\n"}, {"c", "c\t1700000300.0\nb\t1699990000.0\t1\n"}},
       own + "b\t1700000000.25\t1\n", {down("b", "5")}},
      {"own mark dropped once the other is back", {{"b", "b\t1700000300.0\n"}, {"own", "own\t1700000200.0\nb\t1700000000.25\t1\n"}},
       own, {}},
      {"reported down since the own last write", {{"own", "own\t1700000000.0\n"}, {"b", "b\t1700000300.0\nown\t1700000000.0\t1\n"}},
       own, {back_up("own")}},
      {"reported twice, told once", {{"own", "own\t1700000000.0\n"}, {"b", "b\t1700000300.0\nown\t1700000000.0\t1\n"},
                                     {"c", "c\t1700000300.0\nown\t1700000000.0\t1\n"}},
       own, {back_up("own")}},
      {"a report from before the own last write", {{"own", "own\t1700000100.0\n"}, {"b", "b\t1700000300.0\nown\t1700000000.0\t1\n"}},
       own, {}},
      {"mark 0 is no mark", {{"own", "own\t1700000000.0\n"}, {"b", "b\t1700000300.0\nown\t1700000000.0\t0\n"}}, own, {}},
      // A store caught half-way, an empty file or junk tells nothing.
      {"line without its end", {{"b", "b\t17000"}}, own, {}},
      {"empty file", {{"b", ""}}, own, {}},
      {"junk", {{"b", "\x01\x02\tx\n\n\r\nb\tnever\n"}}, own, {}},
      {"CR LF and lone CR", {{"b", "b\t1700000000.25\r\nown\t1.0\t1\r"}}, own + "b\t1700000000.25\t1\n", {down("b", "5")}},
      {"a file naming another alias first", {{"b", "c\t1.0\nb\t1700000300.0\n"}}, own, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mark on own whose timestamp equals own's previous write gives a single back-up notice
    // however many files carry it. A different timestamp or mark 0 gives none.
    const LivenessUpdate update = update_liveness(c.files, "own", 300, NOW);
    EXPECT_EQ(update.content, c.content);
    EXPECT_EQ(fields_of(update.notices), c.notices);
  }
}

// Every notice's body is logged right after it goes out.
TEST(UpdateLiveness, NoticeBodiesAreLoggedAfterTheirNotice) {
  // b marks own down at its last write, which gives a back-up notice, and c was last heard at 1.0,
  // which gives a down notice: two notices.
  const LivenessUpdate update = update_liveness(
      {{"own", "own\t1700000000.0\n"}, {"b", "b\t1700000300.0\nown\t1700000000.0\t1\n"}, {"c", "c\t1.0\n"}}, "own", 300, NOW);
  ASSERT_EQ(update.notices.size(), 2u);
  for (const LivenessNotice& notice : update.notices) {
    // after_log_lines is an index into log_lines, and the body must sit exactly there.
    ASSERT_LT(notice.after_log_lines, update.log_lines.size());
    EXPECT_EQ(update.log_lines[notice.after_log_lines], notice.body);
  }
  // The last log line lists the own file's new lines in a bracketed, quoted form with tabs
  // escaped, including c's new down mark.
  EXPECT_EQ(update.log_lines.back(), "['own\\t1700000301.25', 'c\\t1.0\\t1']");
}

// Junk in a liveness file is named once per file, with how much of it there is.
TEST(UpdateLiveness, JunkLinesAreCountedPerFile) {
  // b holds a control-character line, two blank lines, "b\tnever" and one good line. The expected
  // count of 2 leaves the blank lines out. c's CR LF ending is not junk.
  const LivenessUpdate update = update_liveness(
      {{"b", "\x01\x02\tx\n\n\r\nb\tnever\nb\t1700000300.0\n"}, {"c", "c\t1700000300.0\r\n"}}, "own", 300, NOW);
  const std::vector<std::string> expected = {"the liveness file of b holds 2 lines that are not liveness lines - skipped"};
  std::vector<std::string> found;
  for (const std::string& line : update.log_lines) {
    if (line.starts_with("the liveness file of")) found.push_back(line);
  }
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(update.notices.empty());
}

TEST(InstanceFileName, AliasesBecomeNamesInTheFolderAndBack) {
  struct Case {
    std::string base;
    std::string alias;
    std::optional<std::string> name;
  };
  // Every byte other than letters, digits, underscore and hyphen becomes %XX in upper-case hex,
  // "." and "/" included, so "../" cannot climb out of the folder. The UTF-8 ü becomes %C3%BC. An
  // empty alias or one of 70 blanks gives no name.
  const std::vector<Case> cases = {
      {"instances.txt", "Station primary", "instances.txt.Station%20primary"},
      {"shared/instances.txt", "KVN delay of 30 seconds", "shared/instances.txt.KVN%20delay%20of%2030%20seconds"},
      {"instances.txt", "../../etc/passwd", "instances.txt.%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"instances.txt", "Wache Süd", "instances.txt.Wache%20S%C3%BCd"},
      {"instances.txt", "a_b-C9", "instances.txt.a_b-C9"},
      {"instances.txt", "", std::nullopt},
      {"instances.txt", std::string(70, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(instance_file_name(c.base, c.alias), c.name);
    if (c.name) {
      // The part after the last slash must decode to the same alias and hold no slash.
      const std::string file = c.name->substr(c.name->find_last_of('/') + 1);
      EXPECT_EQ(alias_of_instance_file(c.base, file), c.alias);
      EXPECT_EQ(file.find('/'), std::string::npos);
    }
  }
  // Names that are not liveness files of this base.
  for (const std::string name : {"instances.txt", "instances.txt.", "instances.txtx.a", "other.txt.a",
                                 "instances.txt.a%2", "instances.txt.a%zz", "instances.txt.a%2e", "instances.txt.a.tmp-Xy12ab",
                                 "instances.txt.a b"}) {
    EXPECT_EQ(alias_of_instance_file("instances.txt", name), std::nullopt) << name;
  }
}

// The loop's passes, with runs that end when the row says so.
TEST(LivenessSchedule, StartsAtTheFirstPassThenAfterAThirdOfTheDownTimeAndNeverTwice) {
  RedundancySettings redundancy;
  redundancy.redundant = true;
  redundancy.file_access = FileAccess::ftp;
  // The interval is 0.33 × 300 = 99 s, and a start needs strictly more than that since the last
  // start.
  redundancy.redundant_down_alert_time = 300;  // a run every 99 s at most
  LivenessSchedule schedule(redundancy);
  ASSERT_TRUE(schedule.enabled());

  struct Pass {
    double now;
    bool end_running_first;
    bool starts;
  };
  // 5099.0 is exactly 99 s after 5000 and waits. 5450.0 is only 49.5 s after the start at 5400.5,
  // and 5499.6 is 99.1 s after it.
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
  // The spawn callback stores each task; running a task performs the run callback, counting it,
  // and marks the run ended.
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
  // Four starts happened, and the task from 5499.6 was never run.
  EXPECT_EQ(runs, 3);  // the tasks that were ended ran their runs
}

TEST(LivenessSchedule, ExistsThroughFtpAndThroughAFolderThatNamesItsFiles) {
  struct Case {
    bool redundant;
    std::string file_access;
    std::string KVN_tracking_file;
    std::string admin;
    bool enabled;
  };
  // Enabled only when redundant. With "local" an empty KVN_tracking_file or admin address disables
  // it. file_access_named matches exactly, so "FTP" and "" do not enable it.
  const std::vector<Case> cases = {
      {true, "ftp", "kvn.txt", "a@b.test", true}, {false, "ftp", "kvn.txt", "a@b.test", false},
      {true, "local", "kvn.txt", "a@b.test", true}, {true, "local", "", "a@b.test", false},
      {true, "local", "kvn.txt", "", false},      {false, "local", "kvn.txt", "a@b.test", false},
      {true, "FTP", "kvn.txt", "a@b.test", false}, {true, "", "kvn.txt", "a@b.test", false}};
  for (const auto& c : cases) {
    RedundancySettings redundancy;
    redundancy.redundant = c.redundant;
    redundancy.file_access = file_access_named(c.file_access);
    redundancy.KVN_tracking_file = c.KVN_tracking_file;
    redundancy.redundant_admin_email = c.admin;
    LivenessSchedule schedule(redundancy);
    EXPECT_EQ(schedule.enabled(), c.enabled) << c.file_access;
    bool spawned = false;
    // At time 0 the first pass starts and spawns exactly when the schedule is enabled.
    EXPECT_EQ(schedule.start_if_due(0, [&](std::function<void()>) { spawned = true; }, [] {}), c.enabled);
    EXPECT_EQ(spawned, c.enabled) << c.file_access;
  }
}

// A run that throws still ends, and a task that cannot be started leaves no
// run busy and counts as no start.
TEST(LivenessSchedule, FailuresLeaveNoRunBusy) {
  RedundancySettings redundancy;
  redundancy.redundant = true;
  redundancy.file_access = FileAccess::ftp;
  redundancy.redundant_down_alert_time = 300;
  LivenessSchedule schedule(redundancy);

  // The spawn error passes out, and the failed start is not counted. Otherwise the start at 101,
  // only 1 s later, would not be due.
  const auto refuse = [](std::function<void()>) { throw std::runtime_error("no thread"); };
  EXPECT_THROW(schedule.start_if_due(100, refuse, [] {}), std::runtime_error);

  std::function<void()> task;
  const auto keep = [&](std::function<void()> t) { task = std::move(t); };
  EXPECT_TRUE(schedule.start_if_due(101, keep, [] { throw std::runtime_error("run failed"); }));
  // The task rethrows the run's error yet still ends the run. That lets the call at 200.1 start:
  // 99.1 s after 101, with nothing busy.
  EXPECT_THROW(task(), std::runtime_error);
  EXPECT_TRUE(schedule.start_if_due(200.1, keep, [] {}));
}

}  // namespace
}  // namespace korvane
