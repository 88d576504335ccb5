// Cost of one stacking scan, which every recording alert task runs after
// each 92.9-ms buffer, with 10 listed groups of 3 entries. Three cases: a
// task that adopted pages scanning a list with nothing to take (the usual
// buffer), a task of one page checking whether it was taken over, and a
// scan that adopts a page (rare, and it builds its log lines).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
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

// Each adoption changes the list, so every scan gets a fresh one; they are
// made in batches outside the timing, which pausing once per scan would
// swamp. The "per_scan" column is the time of one adopting scan.
void BM_ScanThatAdopts(benchmark::State& state) {
  constexpr std::size_t BATCH = 256;
  std::int64_t scans = 0;
  // Kept across iterations so that freeing a used batch, too, happens
  // while the timing is paused.
  std::vector<std::unique_ptr<AlertList>> lists;
  std::vector<AlertGroup> owns;
  std::vector<double> starts;
  for (auto _ : state) {
    state.PauseTiming();
    lists.clear();
    for (std::size_t i = 0; i < BATCH; ++i) {
      lists.push_back(std::make_unique<AlertList>());
      fill(*lists.back());
    }
    owns.assign(BATCH, listed_group(0));
    starts.assign(BATCH, START + 0.5);  // group 1's pages are candidates
    state.ResumeTiming();
    for (std::size_t i = 0; i < BATCH; ++i) {
      benchmark::DoNotOptimize(lists[i]->stacking_scan(owns[i], starts[i], START + 30));
    }
    scans += static_cast<std::int64_t>(BATCH);
  }
  state.counters["per_scan"] =
      benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanThatAdopts);

}  // namespace
