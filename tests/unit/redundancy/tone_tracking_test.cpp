// The tone tracking file at a local path: its line, the start-up clearing,
// the append, and the backup's duplicate check with its line rule and the
// re-arm of every page it drops.
#include "redundancy/tone_tracking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr double T = 1702559007.25;
constexpr const char* FAILURE = "Could not access redundant file, program will attempt to send emails just to be safe!";
constexpr const char* TIME = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] on [01][0-9]/[0-3][0-9]/[0-9][0-9]";

TEST(TrackingLine, DescriptionTimeShortestAndDelay) {
  struct Case {
    std::string description;
    double alert_time;
    long long delay;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Engine 5", 1702559007.0, 0, "Engine 5\t1702559007.0\t0\n"},
      {"Engine 5", 1702559007.25, 30, "Engine 5\t1702559007.25\t30\n"},
      {"Engine 5", 1702559007.6, 0, "Engine 5\t1702559007.6\t0\n"},
      {"Engine 5", 1702559007.123456789, 0, "Engine 5\t1702559007.1234567\t0\n"},
      {"Zürich Süd", 1702559010.5, 120, "Zürich Süd\t1702559010.5\t120\n"},
      // Inside a description these would split the line.
      {"Engine\t5\r\nMedic 7", 1702559007.0, 0, "Engine 5  Medic 7\t1702559007.0\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(tracking_line(c.description, c.alert_time, c.delay), c.line);
  }
}

class LocalTracking : public ::testing::Test {
 protected:
  LocalTracking() {
    settings.redundant = true;
    settings.file_access = "local";
    settings.tone_tracking_file = (dir / "tone_tracking.txt").string();
    settings.redundant_delay = 30;
    calls.ignore_after = [this](const std::string& toneset) { return ignore_after.at(toneset); };
    calls.rearm = [this](const std::string& toneset, double delay) { rearms.emplace_back(toneset, delay); };
    calls.wait = [this](double seconds) { waits.push_back(seconds); };
  }

  // The positions left to dispatch when the file holds `content`.
  std::vector<std::size_t> check(const std::string& content, const std::vector<TrackedPage>& own,
                                 double alert_time = T) {
    testing::write_file(settings.tone_tracking_file, content);
    return check_as_is(own, alert_time);
  }

  std::vector<std::size_t> check_as_is(const std::vector<TrackedPage>& own, double alert_time = T) {
    console.str("");
    rearms.clear();
    waits.clear();
    return duplicate_check(settings, own, alert_time, "[group]", calls, log);
  }

  std::vector<std::string> found_lines() const {
    std::vector<std::string> found;
    std::istringstream lines(console.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("found a duplicate")) found.push_back(line);
    }
    return found;
  }

  testing::TempDir dir;
  testing::TempDir logs;
  std::ostringstream console;
  Logger log{console, logs.path(), T};
  RedundancySettings settings;
  std::map<std::string, double> ignore_after{{"tone_a", 120}, {"tone_b", -1}, {"tone_c", -1}};
  std::vector<std::pair<std::string, double>> rearms;
  std::vector<double> waits;
  DuplicateCheckCalls calls;
};

TEST_F(LocalTracking, LineRuleDecidesWhichPagesAreDuplicates) {
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  const std::vector<TrackedPage> engine_and_rescue{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 8}};
  struct Case {
    std::string name;
    std::string content;
    std::vector<TrackedPage> own;
    std::vector<std::size_t> left;
    std::vector<std::string> found;
    bool failure;
  };
  const std::vector<Case> cases = {
      {"59.9 s later", "Engine 5\t1702559067.15\t0\n", engine, {}, {"found a duplicate for Engine 5 at 1702559067.15"},
       false},
      {"60 s later", "Engine 5\t1702559067.25\t0\n", engine, {0}, {}, false},
      {"59.9 s earlier", "Engine 5\t1702558947.35\t0\n", engine, {}, {"found a duplicate for Engine 5 at 1702558947.35"},
       false},
      {"60 s earlier", "Engine 5\t1702558947.25\t0\n", engine, {0}, {}, false},
      {"case differs", "engine 5\t1702559007.25\t0\n", engine, {0}, {}, false},
      {"longer description", "Engine 55\t1702559007.25\t0\n", engine, {0}, {}, false},
      {"time as the file writes it", "Engine 5\t 1.70255900725e9 \t30\n", engine, {},
       {"found a duplicate for Engine 5 at  1.70255900725e9 "}, false},
      {"no delay field", "Engine 5\t1702559007.25", engine, {}, {"found a duplicate for Engine 5 at 1702559007.25"},
       false},
      {"empty file", "", engine, {0}, {}, false},
      {"other pages only", "Medic 7\t1702559007.25\t0\nRescue 2\t1702559000.0\t0\n", engine, {0}, {}, false},
      {"LF", "Medic 7\t1.0\t0\nEngine 5\t1702559007.25\t0\nRescue 2\t1702559010.0\t0\n", engine_and_rescue, {},
       {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559010.0"}, false},
      {"CR LF", "Medic 7\t1.0\t0\r\nEngine 5\t1702559007.25\t0\r\nRescue 2\t1702559010.0\t0\r\n", engine_and_rescue,
       {}, {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559010.0"},
       false},
      {"lone CR", "Medic 7\t1.0\t0\rEngine 5\t1702559007.25\t0\rRescue 2\t1702559010.0\t0\r", engine_and_rescue, {},
       {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559010.0"}, false},
      {"empty line", "Medic 7\t1.0\t0\n\nEngine 5\t1702559007.25\t0\n", engine, {0}, {}, true},
      {"no second field", "Engine 5\n", engine, {0}, {}, true},
      {"time not a number", "Engine 5\tsoon\t0\n", engine, {0}, {}, true},
      {"empty time", "Engine 5\t\t0\n", engine, {0}, {}, true},
      {"bad line after a duplicate", "Engine 5\t1702559007.25\t0\nbroken\nRescue 2\t1702559010.0\t0\n",
       engine_and_rescue, {1}, {"found a duplicate for Engine 5 at 1702559007.25"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.content, c.own), c.left);
    EXPECT_EQ(found_lines(), c.found);
    EXPECT_EQ(rearms.size(), c.found.size());
    if (c.failure) {
      EXPECT_THAT(console.str(), HasSubstr("korvane::Failure\n"));
      EXPECT_THAT(console.str(), HasSubstr(std::string(FAILURE) + "\n"));
    } else {
      EXPECT_THAT(console.str(), Not(HasSubstr(FAILURE)));
    }
  }
}

TEST_F(LocalTracking, DroppedPagesReArmAfterWhatTheirOwnDispatchWouldHaveWaited) {
  // The own page, and two the task adopted later; the file was written by
  // the primary with the group's first time for all three.
  const std::vector<TrackedPage> group{
      {"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 10}, {"tone_c", "Medic 7", T + 45}};
  const auto left = check("Medic 7\t1702558957.25\t0\nRescue 2\t1702559007.25\t0\nEngine 5\t1702559007.25\t0\n", group);
  EXPECT_THAT(left, IsEmpty());
  // tone_a: 120 - 30 + 0; tone_b: -1 - 30 + 10 gives 0; tone_c: -1 - 30 + 45.
  EXPECT_THAT(rearms, ElementsAre(std::pair<std::string, double>{"tone_c", 14}, std::pair<std::string, double>{"tone_b", 0},
                                  std::pair<std::string, double>{"tone_a", 90}));

  ignore_after["tone_a"] = -1;
  check("Engine 5\t1702559007.25\t0\n", group);
  EXPECT_THAT(rearms, ElementsAre(std::pair<std::string, double>{"tone_a", 0}));
}

TEST_F(LocalTracking, BackupAnnouncesWaitsThenReads) {
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  check("Engine 5\t1702559007.25\t0\n", engine);
  EXPECT_THAT(waits, ElementsAre(30));
  const std::string file = settings.tone_tracking_file;
  EXPECT_THAT(console.str(), HasSubstr("waiting 30 seconds to check local " + file + " file for [group]\n"));
  EXPECT_THAT(console.str(), ContainsRegex("checking " + file + " for \\[group\\] at " + TIME + "\n"));
  EXPECT_LT(console.str().find("waiting"), console.str().find("checking"));

  // The file gone: everything is dispatched.
  std::filesystem::remove(file);
  EXPECT_THAT(check_as_is(engine), ElementsAre(0));
  EXPECT_THAT(console.str(), HasSubstr("cannot read tone tracking file " + file));
  EXPECT_THAT(console.str(), HasSubstr(FAILURE));
  EXPECT_THAT(rearms, IsEmpty());

  // A file_access that reaches no file waits, reads nothing and dispatches everything.
  settings.file_access = "smb";
  testing::write_file(file, "Engine 5\t1702559007.25\t0\n");
  EXPECT_THAT(check_as_is(engine), ElementsAre(0));
  EXPECT_THAT(waits, ElementsAre(30));
  EXPECT_THAT(console.str(), Not(HasSubstr("waiting")));
  EXPECT_THAT(console.str(), HasSubstr(FAILURE));
}

TEST_F(LocalTracking, PrimaryAndInstanceWithoutRedundancyDispatchEverythingUnchecked) {
  const std::vector<TrackedPage> two{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 3}};
  const std::string listed = "Engine 5\t1702559007.25\t0\nRescue 2\t1702559010.25\t0\n";
  settings.redundant_delay = 0;
  EXPECT_THAT(check(listed, two), ElementsAre(0, 1));
  settings.redundant_delay = 30;
  settings.redundant = false;
  EXPECT_THAT(check(listed, two), ElementsAre(0, 1));
  EXPECT_THAT(waits, IsEmpty());
  EXPECT_THAT(rearms, IsEmpty());
  EXPECT_EQ(console.str(), "");
}

TEST_F(LocalTracking, AppendedLinesAreFoundByTheCheck) {
  const std::string file = settings.tone_tracking_file;
  append_tracking_line(settings, "Engine 5", T, log);  // made when missing
  append_tracking_line(settings, "Rescue\t2\nNorth", 1702559010.0, log);
  EXPECT_EQ(testing::read_file(file), "Engine 5\t1702559007.25\t30\nRescue 2 North\t1702559010.0\t30\n");
  EXPECT_THAT(console.str(), ContainsRegex("successfully updated " + file + " with Engine 5 at " + TIME + "\n"));

  // A description that had to change on its way into the file still matches.
  EXPECT_THAT(check_as_is({{"tone_a", "Engine 5", T}, {"tone_c", "Medic 7", T + 2}, {"tone_b", "Rescue\t2\nNorth", T + 3}}),
              ElementsAre(1));
}

TEST_F(LocalTracking, ClearingEmptiesOrMakesTheFile) {
  const std::string file = settings.tone_tracking_file;
  testing::write_file(file, "Engine 5\t1702559007.25\t0\n");
  clear_tone_tracking(settings, log);
  EXPECT_EQ(testing::read_file(file), "");
  EXPECT_EQ(console.str(), "successfully cleared " + file + "\n");

  std::filesystem::remove(file);
  clear_tone_tracking(settings, log);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(testing::read_file(file), "");
}

TEST_F(LocalTracking, FolderThatIsNotThereFailsWithMessagesAndNoThrow) {
  const std::string file = (dir / "missing" / "tone_tracking.txt").string();
  settings.tone_tracking_file = file;
  clear_tone_tracking(settings, log);
  EXPECT_THAT(console.str(), HasSubstr("korvane::Failure\n"));
  EXPECT_THAT(console.str(), HasSubstr("could not clear " + file + "\n"));

  console.str("");
  append_tracking_line(settings, "Engine 5", T, log);
  EXPECT_THAT(console.str(), HasSubstr("cannot open " + file + " for appending"));
  EXPECT_THAT(console.str(), ContainsRegex("could not update " + file + " with Engine 5 at " + TIME + "\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(LocalTracking, OtherFileAccessTouchesNothing) {
  settings.file_access = "smb";
  settings.tone_tracking_file = (dir / "tone_tracking.txt").string();
  clear_tone_tracking(settings, log);
  append_tracking_line(settings, "Engine 5", T, log);
  EXPECT_THAT(testing::listing(dir.path()), IsEmpty());
  EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace korvane
