// Cost of one stacking scan, which every recording alert task runs after
// each 92.9-ms buffer, with 10 listed groups of 3 entries. Three cases: a
// task that adopted pages scanning a list with nothing to take (the usual
// buffer), a task of one page checking whether it was taken over, and a
// scan that adopts a page (rare, and it builds its log lines).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alert/alert_list.hpp"

namespace {

using namespace korvane;

constexpr double START = 1702559000;
constexpr int GROUPS = 10;
constexpr int ENTRIES = 3;

// Group g holds pages started at START + g + 0.1 e, a realistic long
// description and a prealert id each.
AlertGroup listed_group(int g) {
  AlertGroup group;
  for (int e = 0; e < ENTRIES; ++e) {
    const std::string n = std::to_string(g * ENTRIES + e);
    group.push_back({"Tone" + n, "Station " + n + " Fire and Rescue Engine", START + g + 0.1 * e,
                     "prealert-0123456789abcdef-" + n});
  }
  return group;
}

void fill(AlertList& alerts) {
  for (int g = 0; g < GROUPS; ++g) alerts.register_group(listed_group(g));
}

void BM_ScanWithNothingToAdopt(benchmark::State& state) {
  AlertList alerts;
  fill(alerts);
  AlertGroup own = listed_group(GROUPS - 1);
  double stacked_tone_start = START + GROUPS;  // after every listed page
  for (auto _ : state) {
    benchmark::DoNotOptimize(alerts.stacking_scan(own, stacked_tone_start, START + 30));
  }
}
BENCHMARK(BM_ScanWithNothingToAdopt);

void BM_ScanOfOnePageNotTakenOver(benchmark::State& state) {
  AlertList alerts;
  fill(alerts);
  const AlertEntry page{"Tone99", "Station 99 Fire and Rescue Engine", START + 20, std::nullopt};
  alerts.register_group({page});
  AlertGroup own{page};
  double stacked_tone_start = page.alert_time;
  for (auto _ : state) {
    benchmark::DoNotOptimize(alerts.stacking_scan(own, stacked_tone_start, START + 30));
  }
}
BENCHMARK(BM_ScanOfOnePageNotTakenOver);

void BM_ScanThatAdopts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    AlertList alerts;
    fill(alerts);
    AlertGroup own = listed_group(0);
    double stacked_tone_start = START + 0.5;  // group 1's pages are candidates
    state.ResumeTiming();
    benchmark::DoNotOptimize(alerts.stacking_scan(own, stacked_tone_start, START + 30));
  }
}
BENCHMARK(BM_ScanThatAdopts);

}  // namespace
