#include "alert/alert_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(AlertList, WithdrawRemovesOnlyTheFirstEqualGroup) {
  AlertList alerts;
  const AlertGroup first{{"Tone1", "Engine 1", 10.5, std::nullopt}};
  const AlertGroup other_prealert{{"Tone1", "Engine 1", 10.5, std::string("0")}};
  alerts.register_group(first);
  alerts.register_group(first);
  alerts.withdraw(other_prealert);
  alerts.withdraw(first);
  EXPECT_FALSE(alerts.empty());
  alerts.withdraw(first);
  EXPECT_TRUE(alerts.empty());
  alerts.withdraw(first);
  EXPECT_TRUE(alerts.empty());
}

TEST(AlertList, PrintedFormsShowTextsQuotedTimesShortestAndPrealertIds) {
  const AlertEntry engine{"Tone1", "Engine 5", 1702559007.6, std::nullopt};
  const AlertEntry medic{"Tone2", "Medic's 7", 1702559012.25, std::string("abc")};
  const AlertEntry odd{"Tone\"3\"", "it's \"x\"", 1702559000.0, std::string("it's")};
  EXPECT_EQ(printed(engine), "['Tone1', 'Engine 5', 1702559007.6, 0]");
  EXPECT_EQ(printed(AlertGroup{engine, medic}),
            "[['Tone1', 'Engine 5', 1702559007.6, 0], ['Tone2', \"Medic's 7\", 1702559012.25, 'abc']]");
  EXPECT_EQ(printed(odd), "['Tone\"3\"', 'it\\'s \"x\"', 1702559000.0, \"it's\"]");
  EXPECT_EQ(printed(AlertGroup{}), "[]");

  AlertList alerts;
  EXPECT_EQ(alerts.printed(), "[]");
  EXPECT_EQ(alerts.register_group({engine}), "[[['Tone1', 'Engine 5', 1702559007.6, 0]]]");
  EXPECT_EQ(alerts.register_group({medic, engine}),
            "[[['Tone1', 'Engine 5', 1702559007.6, 0]], [['Tone2', \"Medic's 7\", 1702559012.25, "
            "'abc'], ['Tone1', 'Engine 5', 1702559007.6, 0]]]");
  EXPECT_EQ(alerts.withdraw({engine}),
            "[[['Tone2', \"Medic's 7\", 1702559012.25, 'abc'], ['Tone1', 'Engine 5', 1702559007.6, 0]]]");
  EXPECT_EQ(alerts.printed(), alerts.withdraw({engine}));
}

// The prealert's id arrives while the page is listed: every copy prints
// it from then on, and withdrawal still finds the listed copy.
TEST(AlertList, APrealertIdThatArrivesLaterIsPrintedByEveryCopyOfTheEntry) {
  const AlertGroup own{{"Tone1", "Engine 5", 1702559007.6,
                        PrealertAnswer::awaited(PrealertAnswer::Clock::now() + std::chrono::hours(1))}};
  AlertList alerts;
  EXPECT_EQ(alerts.register_group(own), "[[['Tone1', 'Engine 5', 1702559007.6, 0]]]");
  EXPECT_EQ(printed(own), "[['Tone1', 'Engine 5', 1702559007.6, 0]]");

  own.front().prealert.arrive("pre-7");
  EXPECT_EQ(printed(own), "[['Tone1', 'Engine 5', 1702559007.6, 'pre-7']]");
  EXPECT_EQ(alerts.printed(), "[[['Tone1', 'Engine 5', 1702559007.6, 'pre-7']]]");
  EXPECT_EQ(alerts.withdraw(own), "[]");
}

// Stacking, played through by simulated alert tasks sharing one list. A
// task registers with its alert time, scans after each recorded buffer, and
// withdraws its own group when it ends.
constexpr double START = 1702559000;

enum class Action { registers, scans, seals, withdraws };

struct Step {
  char task;  // 'A', 'B', 'C' ...
  Action action;
  double at = 0;  // seconds after START
  StackingOutcome outcome = StackingOutcome::none;  // of a scan
  bool sealed = false;                               // what a seal answers
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
  std::map<char, std::string> own_groups;  // each task's group at the end, as task letters
  std::vector<std::string> listed;         // the list's groups at the end
};

Step registers(char task, double at) { return {task, Action::registers, at}; }
Step scans(char task, double at, StackingOutcome outcome) {
  return {task, Action::scans, at, outcome};
}
Step withdraws(char task) { return {task, Action::withdraws}; }
Step seals(char task, bool sealed) { return {task, Action::seals, 0, StackingOutcome::none, sealed}; }

constexpr auto none = StackingOutcome::none;
constexpr auto adopted = StackingOutcome::adopted;
constexpr auto killed = StackingOutcome::killed;

class Simulation {
 public:
  struct SimulatedTask {
    AlertEntry entry;
    AlertGroup own;
    double stacked_tone_start = 0;
  };

  AlertList alerts;
  std::map<char, SimulatedTask> tasks;

  static AlertEntry entry_of(char task, double alert_time) {
    const std::string number = std::to_string(task - 'A' + 1);
    return {"Tone" + number, "Unit " + number, alert_time,
            task == 'B' ? PrealertAnswer("prealert-B") : PrealertAnswer()};
  }

  AlertGroup group_of(const std::string& letters) const {
    AlertGroup group;
    for (const char task : letters) group.push_back(tasks.at(task).entry);
    return group;
  }

  // The list as it should print when it holds these groups.
  std::string list_of(const std::vector<std::string>& groups) const {
    std::string text;
    for (const auto& letters : groups) text += (text.empty() ? "" : ", ") + printed(group_of(letters));
    return "[" + text + "]";
  }

  void play(const Step& step, const std::string& scenario) {
    SCOPED_TRACE(scenario + ": task " + step.task + " at " + std::to_string(step.at));
    if (step.action == Action::registers) {
      SimulatedTask& task = tasks[step.task];
      task.entry = entry_of(step.task, START + step.at);
      task.own = {task.entry};
      task.stacked_tone_start = task.entry.alert_time;
      alerts.register_group(task.own);
      return;
    }
    SimulatedTask& task = tasks.at(step.task);
    if (step.action == Action::withdraws) {
      alerts.withdraw(task.own);
      return;
    }
    if (step.action == Action::seals) {
      EXPECT_EQ(alerts.seal(task.own), step.sealed);
      return;
    }
    const double now = START + step.at;
    const double stacked_before = task.stacked_tone_start;
    const StackingScan scan = alerts.stacking_scan(task.own, task.stacked_tone_start, now);
    EXPECT_EQ(scan.outcome, step.outcome);
    switch (scan.outcome) {
      case StackingOutcome::none:
        EXPECT_TRUE(scan.log_lines.empty());
        EXPECT_EQ(task.stacked_tone_start, stacked_before);
        break;
      case StackingOutcome::adopted:
        ASSERT_FALSE(scan.log_lines.empty());
        EXPECT_EQ(scan.log_lines.front(), "found a new tone to add to an existing alert thread");
        EXPECT_EQ(scan.log_lines.back(), printed(task.own));
        EXPECT_EQ(task.stacked_tone_start, now);
        break;
      case StackingOutcome::killed:
        EXPECT_EQ(scan.log_lines, std::vector<std::string>{"killing alert thread - duplicated"});
        break;
    }
  }
};

TEST(Stacking, ScenariosOfPagesArrivingTogether) {
  const std::vector<Scenario> scenarios = {
      {"a page 5 s later is adopted and its own task killed",
       {registers('A', 0), registers('B', 5), scans('A', 5.1, adopted), scans('B', 5.2, killed),
        scans('A', 5.3, none)},
       {{'A', "AB"}, {'B', "B"}},
       {"AB"}},
      {"a page 25 s later records on its own",
       {registers('A', 0), registers('B', 25), scans('A', 25.1, none), scans('B', 25.2, none)},
       {{'A', "A"}, {'B', "B"}},
       {"A", "B"}},
      {"the window is open at neither end",
       {registers('A', 0), registers('B', 0), registers('C', 20), scans('A', 20.1, none),
        scans('B', 20.1, none)},
       {{'A', "A"}, {'B', "B"}, {'C', "C"}},
       {"A", "B", "C"}},
      // C started 24 s after A, but 18.9 s after A's adoption of B. B, whose
      // page was taken, would take C (19 s after B) if it could: C is held
      // by every listed group, so B is killed instead.
      {"a second adoption restarts the 20 s window",
       {registers('A', 0), registers('B', 5), scans('A', 5.1, adopted), registers('C', 24),
        scans('A', 24.1, adopted), scans('B', 24.2, killed), scans('C', 24.3, killed)},
       {{'A', "ABC"}, {'B', "B"}, {'C', "C"}},
       {"ABC"}},
      // C started before B but registered after it (its prealert took
      // longer): list order decides. A never takes C, which started before
      // A's adoption; nor does C take B, which A holds already.
      {"of two candidates A adopts only the first listed, and the other never",
       {registers('A', 0), registers('B', 4), registers('C', 3), scans('A', 4.5, adopted),
        scans('A', 4.6, none), scans('B', 4.7, killed), scans('C', 4.8, none),
        scans('A', 4.9, none)},
       {{'A', "AB"}, {'B', "B"}, {'C', "C"}},
       {"C", "AB"}},
      // B, taken by A, is killed at its next scan before it could take C,
      // which started after B: no chain of groups holding one page twice.
      {"an adopted task adopts nothing",
       {registers('A', 0), registers('B', 3), registers('C', 4), scans('A', 4.5, adopted),
        scans('B', 4.7, killed), scans('C', 4.8, none), scans('A', 4.9, none)},
       {{'A', "AB"}, {'B', "B"}, {'C', "C"}},
       {"C", "AB"}},
      {"a task that adopted is not adopted in turn",
       {registers('C', 0), registers('A', 10), registers('B', 15), scans('A', 15.1, adopted),
        scans('C', 15.2, none), scans('A', 15.3, none), scans('B', 15.4, killed)},
       {{'A', "AB"}, {'B', "B"}, {'C', "C"}},
       {"C", "AB"}},
      {"a task that sealed its group is not adopted",
       {registers('A', 0), registers('B', 5), seals('B', true), scans('A', 5.1, none), withdraws('B'),
        scans('A', 5.2, none)},
       {{'A', "A"}, {'B', "B"}},
       {"A"}},
      {"a task taken over before it seals ends there",
       {registers('A', 0), registers('B', 5), scans('A', 5.1, adopted), seals('B', false)},
       {{'A', "AB"}, {'B', "B"}},
       {"AB"}},
      {"a task that never scans withdraws nothing after its page was adopted",
       {registers('A', 0), registers('B', 5), scans('A', 5.1, adopted), withdraws('B')},
       {{'A', "AB"}, {'B', "B"}},
       {"AB"}},
  };
  for (const auto& scenario : scenarios) {
    Simulation run;
    for (const auto& step : scenario.steps) run.play(step, scenario.name);
    for (const auto& [task, letters] : scenario.own_groups) {
      EXPECT_EQ(run.tasks.at(task).own, run.group_of(letters)) << scenario.name << ", task " << task;
    }
    EXPECT_EQ(run.alerts.printed(), run.list_of(scenario.listed)) << scenario.name;
  }
}

// Ten pages of ten tone sets within 5 s, their tasks scanning in many
// orders: the groups of the tasks that live on (those not killed) hold
// every page exactly once.
TEST(Stacking, TenPagesWithinFiveSecondsEachEndInExactlyOneGroup) {
  constexpr int PAGES = 10;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("scan order seed " + std::to_string(seed));
    Simulation run;
    std::mt19937 order(seed);
    std::vector<char> registered;
    std::set<char> ended;
    for (int page = 0; page < PAGES; ++page) {
      const char task = static_cast<char>('A' + page);
      const double at = 0.5 * page;
      run.play(registers(task, at), "ten pages");
      registered.push_back(task);
      // A few scans by tasks still recording, in a shuffled order.
      for (int round = 0; round < 3; ++round) {
        std::shuffle(registered.begin(), registered.end(), order);
        for (const char scanning : registered) {
          if (ended.contains(scanning)) continue;
          auto& simulated = run.tasks.at(scanning);
          const double now = START + at + 0.01 * (round + 1);
          const StackingScan scan = run.alerts.stacking_scan(simulated.own, simulated.stacked_tone_start, now);
          if (scan.outcome == killed) ended.insert(scanning);
        }
      }
    }
    std::map<std::string, int> dispatched;  // description -> groups holding it
    for (const auto& [task, simulated] : run.tasks) {
      if (ended.contains(task)) continue;
      ASSERT_TRUE(run.alerts.seal(simulated.own)) << "task " << task << " lives on but was taken over";
      for (const AlertEntry& entry : simulated.own) ++dispatched[entry.description];
    }
    ASSERT_EQ(dispatched.size(), static_cast<std::size_t>(PAGES)) << run.alerts.printed();
    for (const auto& [description, groups] : dispatched) EXPECT_EQ(groups, 1) << description << " " << run.alerts.printed();
  }
}

TEST(Stacking, AdoptionLogsEveryStepInOrder) {
  Simulation run;
  for (const auto& step : {registers('A', 0), registers('B', 5)}) run.play(step, "log");
  AlertGroup& own = run.tasks.at('A').own;
  double stacked_tone_start = START;
  const StackingScan scan = run.alerts.stacking_scan(own, stacked_tone_start, START + 5.5);

  const std::string a = "['Tone1', 'Unit 1', 1702559000.0, 0]";
  const std::string b = "['Tone2', 'Unit 2', 1702559005.0, 'prealert-B']";
  const std::vector<std::string> expected = {
      "found a new tone to add to an existing alert thread",
      "[[" + a + "], [" + b + "]]",  // the list
      "[" + a + "]",                 // the own group
      b,                             // the adopted entry
      "1702559000.0",                // stacked_tone_start
      "APPENDING LOCAL LIST",
      "[" + a + "]",
      "[" + a + ", " + b + "]",
      "APPENDING LOCAL LIST TO MASTER LIST",
      "[[" + a + "], [" + b + "], [" + a + ", " + b + "]]",
      "REMOVING FROM MASTER LIST",
      "[[" + b + "], [" + a + ", " + b + "]]",
      "[" + a + "]",  // each entry of the enlarged group alone, with the list
      "[[" + b + "], [" + a + ", " + b + "]]",
      "REMOVING FROM MASTER LIST",
      "[" + b + "]",
      "[[" + b + "], [" + a + ", " + b + "]]",
      "REMOVING FROM MASTER LIST",
      "[[" + a + ", " + b + "]]",
      "[" + a + ", " + b + "]",
  };
  EXPECT_EQ(scan.outcome, StackingOutcome::adopted);
  EXPECT_EQ(scan.log_lines, expected);
  EXPECT_EQ(scan.log_lines[scan.log_lines.size() - 2], run.alerts.printed());
  EXPECT_EQ(stacked_tone_start, START + 5.5);
}

// B's prealert answers only once A has taken B's page over: A's group, which
// dispatches the page, carries the id, and B still finds its page in A's
// group and ends.
TEST(Stacking, APrealertIdArrivingAfterATakeoverReachesTheAdopter) {
  AlertList alerts;
  AlertGroup a_own{{"Tone1", "Unit 1", START, std::nullopt}};
  AlertGroup b_own{{"Tone2", "Unit 2", START + 5,
                    PrealertAnswer::awaited(PrealertAnswer::Clock::now() + std::chrono::hours(1))}};
  alerts.register_group(a_own);
  alerts.register_group(b_own);
  double a_start = START;
  double b_start = START + 5;
  EXPECT_EQ(alerts.stacking_scan(a_own, a_start, START + 5.1).outcome, adopted);

  b_own.front().prealert.arrive("pre-B");
  const std::string both = "[['Tone1', 'Unit 1', 1702559000.0, 0], ['Tone2', 'Unit 2', 1702559005.0, 'pre-B']]";
  EXPECT_EQ(printed(a_own), both);
  EXPECT_EQ(alerts.printed(), "[" + both + "]");
  EXPECT_EQ(alerts.stacking_scan(b_own, b_start, START + 5.2).outcome, killed);
  EXPECT_EQ(alerts.withdraw(a_own), "[]");
}

}  // namespace
}  // namespace korvane
