// The tone tracking file at a local path: its lines, the start-up clearing,
// the append, and the check before a dispatch with its line rule, the
// claims of other instances, and the re-arm of every page it drops.
#include "redundancy/tone_tracking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "notify/smtp.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A page time with a quarter second; format_real(T) renders it as "1702559007.25", which is why
// cases use the two spellings interchangeably.
constexpr double T = 1702559007.25;
// The line the check logs when it cannot use the file and lets every page go out.
constexpr const char* FAILURE = "Could not access redundant file, program will attempt to send emails just to be safe!";
// Matches a log stamp's shape without fixing its value, so tests do not depend on the clock.
constexpr const char* TIME = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] on [01][0-9]/[0-3][0-9]/[0-9][0-9]";

// A sent line holds description, group time, delay, alias and page time; a claim holds ".claim",
// page time, delay, alias and description; both are TAB-separated and newline-ended.
TEST(TrackingLine, SentAndClaimLinesNameTheInstanceAndThePageTime) {
  struct Case {
    std::string description;
    double group_time;
    long long delay;
    std::string alias;
    double page_time;
    std::string sent;
    std::string claim;
  };
  const std::vector<Case> cases = {
      {"Engine 5", 1702559007.0, 0, "North", 1702559007.0, "Engine 5\t1702559007.0\t0\tNorth\t1702559007.0\n",
       ".claim\t1702559007.0\t0\tNorth\tEngine 5\n"},
      {"Engine 5", 1702559007.25, 30, "KVN delay of 30 seconds", 1702559019.5,
       "Engine 5\t1702559007.25\t30\tKVN delay of 30 seconds\t1702559019.5\n",
       ".claim\t1702559019.5\t30\tKVN delay of 30 seconds\tEngine 5\n"},
      {"Engine 5", 1702559007.123456789, 0, "N", 1702559007.123456789,
       "Engine 5\t1702559007.1234567\t0\tN\t1702559007.1234567\n", ".claim\t1702559007.1234567\t0\tN\tEngine 5\n"},
      {"Zürich Süd", 1702559010.5, 120, "Wache Süd", 1702559010.5, "Zürich Süd\t1702559010.5\t120\tWache Süd\t1702559010.5\n",
       ".claim\t1702559010.5\t120\tWache Süd\tZürich Süd\n"},
      // Inside a description or alias these would split the line.
      {"Engine\t5\r\nMedic 7", 1702559007.0, 0, "a\tb", 1702559007.0,
       "Engine 5  Medic 7\t1702559007.0\t0\ta b\t1702559007.0\n", ".claim\t1702559007.0\t0\ta b\tEngine 5  Medic 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Decimals keep at least one fractional digit ("…007.0") and at most seven, and each TAB, CR
    // or LF in a description or alias becomes one space, so "\r\n" turns into two.
    EXPECT_EQ(tracking_line(c.description, c.group_time, c.delay, c.alias, c.page_time), c.sent);
    EXPECT_EQ(claim_line(c.description, c.page_time, c.delay, c.alias), c.claim);
  }
}

// What a reader that knows only the first two fields makes of a line: the
// text before the first TAB, and the next field as a number; anything else
// would make it give up on the whole file and send every page.
std::optional<std::pair<std::string, double>> two_field_reading(std::string line) {
  // Cutting at the first CR or LF gives this reader the same line whichever line end the file
  // uses.
  line = line.substr(0, line.find_first_of("\r\n"));
  const auto tab = line.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  // Without a second TAB, the count passed to substr exceeds what is left, and substr takes the
  // rest of the line.
  const std::string second = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
  const std::optional<double> time = read_decimal(second);
  if (!time) return std::nullopt;
  return std::pair{line.substr(0, tab), *time};
}

// The sent line is still the page with its group's time; a claim is a page
// whose description no tone set can have, since descriptions hold no full stop.
TEST(TrackingLine, ReaderOfTwoFieldsSeesThePageOrNobody) {
  // The two-field reader sees the group time T, not the page time T + 3, so an older instance
  // still matches the page.
  const auto sent = two_field_reading(tracking_line("Engine 5", T, 30, "North", T + 3));
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (std::pair<std::string, double>{"Engine 5", T}));
  // "claim" is included to show that even a page with that description does not match, because the
  // claim line's first field is ".claim".
  for (const std::string description : {"Engine 5", "Zürich Süd", "claim"}) {
    const auto claim = two_field_reading(claim_line(description, T + 3, 0, "North"));
    ASSERT_TRUE(claim) << description;
    EXPECT_NE(claim->first.find('.'), std::string::npos) << description;
    EXPECT_EQ(claim->second, T + 3);
  }
}

// The decision for one page (Engine 5, on the air at T, its task started at
// T) of the instance "North", with a window of 10 s.
TEST(DecidePage, FileContentsGiveTheVerdict) {
  // The cases give a 10 s window: a page time 9.9 s away on either side marks the page sent
  // elsewhere, and exactly 10 s away does not. Lines with only two or three fields are compared by
  // their second field, and "by" stays empty for them. Descriptions must match exactly, case
  // included. Among claims for the page, only the first one in the file counts, and a claim with
  // an empty alias is ignored. A later sent line outranks a claim.
  const PageToDecide page{"Engine 5", T, T};
  struct Case {
    std::string name;
    std::string content;
    PageVerdict verdict;
    std::string by;
  };
  // The sent-line cases keep the group time at t and move only the fifth field, which shows that a
  // line with a page time is compared by that page time.
  const std::string t = format_real(T);
  const std::vector<Case> cases = {
      {"empty file", "", PageVerdict::send, ""},
      {"sent by another, 9.9 s later", "Engine 5\t" + t + "\t30\tSouth\t1702559017.15\n", PageVerdict::sent_elsewhere,
       "South"},
      {"sent by another, 10 s later", "Engine 5\t" + t + "\t30\tSouth\t1702559017.25\n", PageVerdict::send, ""},
      {"sent by another, 9.9 s earlier", "Engine 5\t" + t + "\t30\tSouth\t1702558997.35\n",
       PageVerdict::sent_elsewhere, "South"},
      {"repeat page 52 s later", "Engine 5\t1702559059.25\t30\tSouth\t1702559059.25\n", PageVerdict::send, ""},
      {"older line, same group time", "Engine 5\t" + t + "\t0\n", PageVerdict::sent_elsewhere, ""},
      {"older line of two fields", "Engine 5\t1702559012.0", PageVerdict::sent_elsewhere, ""},
      {"older line 52 s before", "Engine 5\t1702558955.25\t0\n", PageVerdict::send, ""},
      {"own sent line", "Engine 5\t" + t + "\t0\tNorth\t" + t + "\n", PageVerdict::send, ""},
      {"case differs", "engine 5\t" + t + "\t0\tSouth\t" + t + "\n", PageVerdict::send, ""},
      {"longer description", "Engine 55\t" + t + "\t0\tSouth\t" + t + "\n", PageVerdict::send, ""},
      {"own claim first", ".claim\t" + t + "\t0\tNorth\tEngine 5\n.claim\t" + t + "\t30\tSouth\tEngine 5\n",
       PageVerdict::send, ""},
      {"other's claim first", ".claim\t" + t + "\t30\tSouth\tEngine 5\n.claim\t" + t + "\t0\tNorth\tEngine 5\n",
       PageVerdict::claimed_elsewhere, "South"},
      {"other's claim for another page", ".claim\t" + t + "\t30\tSouth\tMedic 7\n", PageVerdict::send, ""},
      {"other's claim 30 s off", ".claim\t1702559037.25\t30\tSouth\tEngine 5\n", PageVerdict::send, ""},
      {"claim then its sent line", ".claim\t" + t + "\t30\tSouth\tEngine 5\n.claim\t" + t +
           "\t0\tNorth\tEngine 5\nEngine 5\t" + t + "\t30\tSouth\t1702559007.5\n",
       PageVerdict::sent_elsewhere, "South"},
      {"claim without alias is no claim", ".claim\t" + t + "\t30\t\tEngine 5\n", PageVerdict::send, ""},
      {"CR LF and lone CR", "Medic 7\t1.0\t0\r\n\r.claim\t" + t + "\t30\tSouth\tEngine 5\r", PageVerdict::claimed_elsewhere,
       "South"},
      {"foreign lines around", "hello\n\x01\x02junk\tmore\nEngine 5\n\t\t\nEngine 5\t" + t + "\t0\tSouth\t" + t + "\n",
       PageVerdict::sent_elsewhere, "South"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parses the content first, then decides for the instance "North" with a window of 10 seconds.
    const PageDecision decision = decide_page(read_tracking_text(c.content), page, "North", 10);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.by, c.by);
  }
}

TEST(ReadTrackingText, ForeignLinesAreCountedAndTheFirstKept) {
  // Six lines: one record and four skipped lines (the unparseable time, the claim with too few
  // fields, the 300 x's and "not a line"); the empty line is not counted.
  const TrackingReading reading =
      read_tracking_text("Engine 5\t1.0\t0\n\nnot a line\r\nEngine 5\tsoon\t0\n.claim\t1.0\t0\n" + std::string(300, 'x'));
  EXPECT_EQ(reading.records.size(), 1u);
  EXPECT_EQ(reading.skipped, 4u);
  // The first skipped line is kept without its CR.
  EXPECT_EQ(reading.first_skipped, "not a line");
}

class LocalTracking : public ::testing::Test {
 protected:
  LocalTracking() {
    settings.redundant = true;
    settings.file_access = FileAccess::local;
    settings.tone_tracking_file = (dir / "tone_tracking.txt").string();
    settings.redundant_delay = 30;
    settings.redundant_instance_alias = "North";
    // The callbacks stand in for the surrounding program: at() throws for a tone set missing from
    // the map, rearm only records, and wait advances the fake clock instead of sleeping and then
    // runs the optional hook with the number of waits so far.
    calls.ignore_after = [this](const std::string& toneset) { return ignore_after.at(toneset); };
    calls.rearm = [this](const std::string& toneset, double delay) { rearms.emplace_back(toneset, delay); };
    calls.wait = [this](double seconds) {
      waits.push_back(seconds);
      clock += seconds;
      if (on_wait) on_wait(waits.size());
    };
    calls.now = [this] { return clock; };
  }

  // The positions left to dispatch when the file holds `content`.
  std::vector<std::size_t> check(const std::string& content, const std::vector<TrackedPage>& own,
                                 double alert_time = T) {
    // Writes the file, then runs the check on it.
    test_support::write_file(settings.tone_tracking_file, content);
    return check_as_is(own, alert_time);
  }

  std::vector<std::size_t> check_as_is(const std::vector<TrackedPage>& own, double alert_time = T) {
    console.str("");
    rearms.clear();
    waits.clear();
    // Resets the records of one run, opens the store for the current settings and returns the
    // indexes of the pages in own that should still be dispatched.
    return duplicate_check(settings, tracking_store(settings).get(), own, alert_time, "[group]", calls, log);
  }

  std::vector<std::string> lines_starting(std::string_view start) const {
    std::vector<std::string> found;
    std::istringstream lines(console.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(start)) found.push_back(line);
    }
    return found;
  }

  std::vector<std::string> found_lines() const { return lines_starting("found a duplicate"); }

  test_support::TempDir dir;
  test_support::TempDir logs;
  std::ostringstream console;
  Logger log{console, logs.path(), T};
  RedundancySettings settings;
  // Three tone sets used by the tests; -1 makes the re-arm arithmetic go negative, so the floor at
  // 0 shows.
  std::map<std::string, double> ignore_after{{"tone_a", 120}, {"tone_b", -1}, {"tone_c", -1}};
  std::vector<std::pair<std::string, double>> rearms;
  std::vector<double> waits;
  // The clock starts 40 s after T, and every wait advances it.
  double clock = T + 40;
  std::function<void(std::size_t waits_so_far)> on_wait;
  DuplicateCheckCalls calls;
};

TEST_F(LocalTracking, FileDecidesWhichPagesAreDropped) {
  // Rescue 2 goes on the air 8 s after Engine 5; the South line for it carries group time T and
  // page time T + 7.75, so it is a duplicate, yet the log prints the second field.
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  const std::vector<TrackedPage> engine_and_rescue{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 8}};
  struct Case {
    std::string name;
    std::string content;
    std::vector<TrackedPage> own;
    std::vector<std::size_t> left;
    std::vector<std::string> found;
    std::size_t skipped;
  };
  const std::vector<Case> cases = {
      {"9.9 s later", "Engine 5\t1702559017.15\t0\n", engine, {}, {"found a duplicate for Engine 5 at 1702559017.15"}, 0},
      {"10 s later", "Engine 5\t1702559017.25\t0\n", engine, {0}, {}, 0},
      {"59.9 s later: a repeat page", "Engine 5\t1702559067.15\t0\n", engine, {0}, {}, 0},
      {"9.9 s earlier", "Engine 5\t1702558997.35\t0\n", engine, {}, {"found a duplicate for Engine 5 at 1702558997.35"},
       0},
      {"case differs", "engine 5\t1702559007.25\t0\n", engine, {0}, {}, 0},
      {"time as the file writes it", "Engine 5\t 1.70255900725e9 \t30\n", engine, {},
       {"found a duplicate for Engine 5 at  1.70255900725e9 "}, 0},
      {"empty file", "", engine, {0}, {}, 0},
      {"own line", "Engine 5\t1702559007.25\t30\tNorth\t1702559007.25\n", engine, {0}, {}, 0},
      {"another's line by page time",
       "Engine 5\t1702559007.25\t0\tSouth\t1702559007.25\nRescue 2\t1702559007.25\t0\tSouth\t1702559015.0\n",
       engine_and_rescue, {},
       {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559007.25"}, 0},
      {"CR LF", "Medic 7\t1.0\t0\r\nEngine 5\t1702559007.25\t0\r\nRescue 2\t1702559010.0\t0\r\n", engine_and_rescue,
       {}, {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559010.0"}, 0},
      {"lone CR", "Medic 7\t1.0\t0\rEngine 5\t1702559007.25\t0\rRescue 2\t1702559010.0\t0\r", engine_and_rescue, {},
       {"found a duplicate for Engine 5 at 1702559007.25", "found a duplicate for Rescue 2 at 1702559010.0"}, 0},
      {"bad lines skipped", "Medic 7\t1.0\t0\n\nEngine 5\nEngine 5\tsoon\t0\nEngine 5\t1702559007.25\t0\n", engine, {},
       {"found a duplicate for Engine 5 at 1702559007.25"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.content, c.own), c.left);
    EXPECT_EQ(found_lines(), c.found);
    // Each dropped page is re-armed exactly once.
    EXPECT_EQ(rearms.size(), c.found.size());
    EXPECT_THAT(console.str(), Not(HasSubstr(FAILURE)));
    // Skipped lines yield one summary line, and only when there are any.
    EXPECT_EQ(lines_starting(settings.tone_tracking_file + " holds ").size(), c.skipped ? 1u : 0u);
    if (c.skipped) {
      EXPECT_THAT(console.str(), HasSubstr(" holds " + std::to_string(c.skipped) +
                                           " lines that are not tracking lines - skipped, the first: 'Engine 5'"));
    }
    // The claims went in after what was there, one per page, in one piece.
    std::string claims;
    // One claim per own page, dropped or not, is appended after the old content with the page's
    // own alert time, delay 30 and alias North.
    for (const TrackedPage& page : c.own) claims += claim_line(page.description, page.alert_time, 30, "North");
    EXPECT_EQ(test_support::read_file(settings.tone_tracking_file), c.content + claims);
  }
}

TEST_F(LocalTracking, DroppedPagesReArmAfterWhatTheirOwnDispatchWouldHaveWaited) {
  // The own page, and two the task adopted later; the file was written by
  // an older primary with the group's first time for all three.
  const std::vector<TrackedPage> group{
      {"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 10}, {"tone_c", "Medic 7", T + 45}};
  // All three lines carry the group's first time T; the re-arm delay is ignore_after minus the
  // delay of 30 plus the page's offset from T, floored at 0.
  const auto left = check("Medic 7\t1702559007.25\t0\nRescue 2\t1702559007.25\t0\nEngine 5\t1702559007.25\t0\n", group);
  EXPECT_THAT(left, IsEmpty());
  // tone_a: 120 - 30 + 0; tone_b: -1 - 30 + 10 gives 0; tone_c: -1 - 30 + 45.
  EXPECT_THAT(rearms, ElementsAre(std::pair<std::string, double>{"tone_a", 90}, std::pair<std::string, double>{"tone_b", 0},
                                  std::pair<std::string, double>{"tone_c", 14}));

  // With -1 for tone_a, -1 - 30 + 0 is negative, so Engine 5 re-arms at 0.
  ignore_after["tone_a"] = -1;
  check("Engine 5\t1702559007.25\t0\n", group);
  EXPECT_THAT(rearms, ElementsAre(std::pair<std::string, double>{"tone_a", 0}));
}

TEST_F(LocalTracking, BackupAnnouncesWaitsClaimsThenReads) {
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  // The backup waits its delay of 30 s once, then claims, then reads, and logs each step in that
  // order.
  check("Engine 5\t1702559007.25\t0\n", engine);
  EXPECT_THAT(waits, ElementsAre(30));
  const std::string file = settings.tone_tracking_file;
  const std::string text = console.str();
  EXPECT_THAT(text, HasSubstr("waiting 30 seconds to check local " + file + " file for [group]\n"));
  EXPECT_THAT(text, HasSubstr("claimed [group] in " + file + "\n"));
  EXPECT_THAT(text, ContainsRegex("checking " + file + " for \\[group\\] at " + TIME + "\n"));
  EXPECT_LT(text.find("waiting"), text.find("claimed"));
  EXPECT_LT(text.find("claimed"), text.find("checking"));

  // The file gone: the claim makes it again, and the page goes out.
  std::filesystem::remove(file);
  EXPECT_THAT(check_as_is(engine), ElementsAre(0));
  EXPECT_THAT(console.str(), Not(HasSubstr(FAILURE)));
  EXPECT_EQ(test_support::read_file(file), claim_line("Engine 5", T, 30, "North"));

  // A file_access that reaches no file waits, reads nothing and dispatches everything.
  settings.file_access = FileAccess::none;
  settings.file_access_word = "smb";
  test_support::write_file(file, "Engine 5\t1702559007.25\t0\n");
  EXPECT_THAT(check_as_is(engine), ElementsAre(0));
  EXPECT_THAT(waits, ElementsAre(30));
  EXPECT_THAT(console.str(), Not(HasSubstr("waiting")));
  EXPECT_THAT(console.str(), HasSubstr("file_access 'smb' reaches no tone tracking file\n"));
  EXPECT_THAT(console.str(), HasSubstr(FAILURE));
  EXPECT_EQ(test_support::read_file(file), "Engine 5\t1702559007.25\t0\n");
}

TEST_F(LocalTracking, PrimaryChecksWithoutWaitingAndNoRedundancyChecksNothing) {
  const std::vector<TrackedPage> two{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 3}};
  const std::string listed = "Engine 5\t1702559007.25\t30\tSouth\t1702559007.25\n";
  // A delay of 0 checks at once without waiting: Engine 5 matches South's line and only Rescue 2
  // (index 1) is left.
  settings.redundant_delay = 0;
  EXPECT_THAT(check(listed, two), ElementsAre(1));
  EXPECT_THAT(waits, IsEmpty());
  EXPECT_THAT(found_lines(), ElementsAre("found a duplicate for Engine 5 at 1702559007.25"));
  EXPECT_THAT(console.str(), Not(HasSubstr("waiting")));

  settings.redundant_delay = 30;
  // With redundancy off, every page is returned, and nothing is waited, re-armed, logged or
  // appended.
  settings.redundant = false;
  EXPECT_THAT(check(listed, two), ElementsAre(0, 1));
  EXPECT_THAT(waits, IsEmpty());
  EXPECT_THAT(rearms, IsEmpty());
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(test_support::read_file(settings.tone_tracking_file), listed);
}

TEST_F(LocalTracking, AppendedLinesAreFoundByAnotherInstanceOnly) {
  const std::string file = settings.tone_tracking_file;
  // Creates the missing file; the line uses the group time passed in, delay 30, alias North and
  // the page's own time, with its description cleaned.
  append_tracking_line(settings, tracking_store(settings).get(), {"tone_a", "Engine 5", T}, T, log);  // made when missing
  append_tracking_line(settings, tracking_store(settings).get(), {"tone_b", "Rescue\t2\nNorth", T + 3}, T, log);
  EXPECT_EQ(test_support::read_file(file),
            "Engine 5\t1702559007.25\t30\tNorth\t1702559007.25\nRescue 2 North\t1702559007.25\t30\tNorth\t1702559010.25\n");
  EXPECT_THAT(console.str(), ContainsRegex("successfully updated " + file + " with Engine 5 at " + TIME + "\n"));

  const std::vector<TrackedPage> group{{"tone_a", "Engine 5", T}, {"tone_c", "Medic 7", T + 2}, {"tone_b", "Rescue\t2\nNorth", T + 3}};
  // Its own lines never make a page a duplicate for the instance that wrote them.
  EXPECT_THAT(check_as_is(group), ElementsAre(0, 1, 2));
  // Another instance finds both, a description that had to change included.
  settings.redundant_instance_alias = "South";
  // As South, both written lines match, including "Rescue\t2\nNorth" against the cleaned "Rescue 2
  // North"; only Medic 7 (index 1) is left.
  EXPECT_THAT(check_as_is(group), ElementsAre(1));
}

TEST_F(LocalTracking, OpenClaimOfAnotherIsWaitedForUntilItsSentLineComes) {
  const std::vector<TrackedPage> engine_and_rescue{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 8}};
  const std::string t = format_real(T);
  // On the third wait, South's sent line for Engine 5 appears, as if its e-mails had just gone
  // out.
  on_wait = [&](std::size_t count) {
    // The other instance's e-mails go out while this one waits.
    if (count == 3) {
      std::ofstream(settings.tone_tracking_file, std::ios::app) << tracking_line("Engine 5", T, 0, "South", T + 0.5);
    }
  };
  // After the 30 s delay, the check finds South's open claim, polls in 3 s steps, sees the sent
  // line after the second poll and drops Engine 5; the bound it logs is for two pages.
  const auto left = check(".claim\t" + format_real(T + 0.5) + "\t0\tSouth\tEngine 5\n", engine_and_rescue);
  EXPECT_THAT(left, ElementsAre(1));
  EXPECT_THAT(waits, ElementsAre(30, 3, 3));
  EXPECT_THAT(lines_starting("found a claim"),
              ElementsAre("found a claim for Engine 5 at 1702559007.75 by South without a sent line - waiting up to " +
                          format_real(claim_wait_seconds(2)) + " seconds"));
  EXPECT_THAT(found_lines(), ElementsAre("found a duplicate for Engine 5 at " + t));
  // 120 - 30 + 0 gives a re-arm of 90 for Engine 5.
  EXPECT_THAT(rearms, ElementsAre(std::pair<std::string, double>{"tone_a", 90}));
  EXPECT_THAT(console.str(), Not(HasSubstr("got no sent line")));
}

TEST_F(LocalTracking, ClaimThatNeverGetsItsSentLineLetsThePageGoAfterTheBound) {
  settings.redundant_delay = 5;
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  const auto left = check(".claim\t" + format_real(T) + "\t0\tSouth\tEngine 5\n", engine);
  EXPECT_THAT(left, ElementsAre(0));
  const double bound = claim_wait_seconds(1);
  double waited = 0;
  // Skipping the first wait (the delay), the polls must add up exactly to the bound for one page
  // before the page is sent anyway, with no re-arm.
  for (std::size_t w = 1; w < waits.size(); ++w) waited += waits[w];
  EXPECT_DOUBLE_EQ(waited, bound);
  EXPECT_THAT(lines_starting("the claim of"),
              ElementsAre("the claim of South for Engine 5 got no sent line within " + format_real(bound) +
                          " seconds - sending"));
  EXPECT_THAT(rearms, IsEmpty());
}

TEST(ClaimWait, CoversEveryAttemptOfBothMailsOfEachPage) {
  const MailTimings mail;
  // One mail covers three rounds of twice the timeout plus the retry pause; each page has two
  // mails, and 20 s is added on top; a page count of 0 is treated as 1.
  const double one_mail = 3 * (2.0 * static_cast<double>(mail.timeout_seconds) + mail.retry_pause_seconds);
  EXPECT_DOUBLE_EQ(claim_wait_seconds(1), 2 * one_mail + 20);
  EXPECT_DOUBLE_EQ(claim_wait_seconds(3), 6 * one_mail + 20);
  EXPECT_DOUBLE_EQ(claim_wait_seconds(0), claim_wait_seconds(1));
}

TEST_F(LocalTracking, TenMegabytesOfJunkAreReadByTheirLastMebibyteOnly) {
  std::string junk;
  junk.reserve(10 * 1024 * 1024 + 100);
  std::uint32_t seed = 7;
  while (junk.size() < 10 * 1024 * 1024) {
    // A linear congruential step; keeping the top byte gives bytes of every value, line ends
    // included, but the same bytes on every run.
    seed = seed * 1664525u + 1013904223u;
    junk += static_cast<char>(seed >> 24);
  }
  junk += "\nEngine 5\t1702559007.25\t0\tSouth\t1702559007.25\r\n";
  const std::vector<TrackedPage> engine{{"tone_a", "Engine 5", T}};
  // The South line at the very end lies inside the last mebibyte, so Engine 5 is still found as a
  // duplicate and the unreadable head causes no failure.
  EXPECT_THAT(check(junk, engine), IsEmpty());
  // The size in the log includes the claim just appended, so the claim is written before the file
  // is read.
  EXPECT_THAT(console.str(), HasSubstr(settings.tone_tracking_file + " holds " + std::to_string(junk.size() + claim_line("Engine 5", T, 30, "North").size()) +
                                       " bytes, more than 1048576 - only its last lines were read\n"));
  EXPECT_EQ(lines_starting(settings.tone_tracking_file + " holds ").size(), 2u);  // the cut and the skipped lines
  EXPECT_THAT(console.str(), Not(HasSubstr(FAILURE)));
}

TEST_F(LocalTracking, ClearingEmptiesOrMakesTheFile) {
  const std::string file = settings.tone_tracking_file;
  test_support::write_file(file, "Engine 5\t1702559007.25\t0\n");
  // Clearing empties an existing file and logs one line; on a missing file it creates an empty
  // one.
  clear_tone_tracking(tracking_store(settings).get(), log);
  EXPECT_EQ(test_support::read_file(file), "");
  EXPECT_EQ(console.str(), "successfully cleared " + file + "\n");

  std::filesystem::remove(file);
  clear_tone_tracking(tracking_store(settings).get(), log);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(test_support::read_file(file), "");
}

TEST_F(LocalTracking, FolderThatIsNotThereFailsWithMessagesAndNoThrow) {
  const std::string file = (dir / "missing" / "tone_tracking.txt").string();
  settings.tone_tracking_file = file;
  // With the folder missing, each step logs its failure instead of throwing, the check sends
  // everything, and the folder is never created.
  clear_tone_tracking(tracking_store(settings).get(), log);
  EXPECT_THAT(console.str(), HasSubstr("korvane::Failure\n"));
  EXPECT_THAT(console.str(), HasSubstr("could not clear " + file + "\n"));

  console.str("");
  append_tracking_line(settings, tracking_store(settings).get(), {"tone_a", "Engine 5", T}, T, log);
  EXPECT_THAT(console.str(), HasSubstr("cannot open " + file + " for appending"));
  EXPECT_THAT(console.str(), ContainsRegex("could not update " + file + " with Engine 5 at " + TIME + "\n"));

  EXPECT_THAT(check_as_is({{"tone_a", "Engine 5", T}}), ElementsAre(0));
  EXPECT_THAT(console.str(), HasSubstr("could not claim [group] in " + file + "\n"));
  EXPECT_THAT(console.str(), HasSubstr(FAILURE));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(LocalTracking, OtherFileAccessTouchesNothing) {
  settings.file_access = FileAccess::none;
  settings.file_access_word = "smb";
  settings.tone_tracking_file = (dir / "tone_tracking.txt").string();
  // With FileAccess::none, clearing and appending write no file and log nothing.
  clear_tone_tracking(tracking_store(settings).get(), log);
  append_tracking_line(settings, tracking_store(settings).get(), {"tone_a", "Engine 5", T}, T, log);
  EXPECT_THAT(test_support::listing(dir.path()), IsEmpty());
  EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace korvane
