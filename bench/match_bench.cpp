// Cost of one match step as the detection loop takes it (the snapshot in
// force, every template checked in file order, then the arming of what
// matched) over 100 tone sets, per analysed block. Two histories: a quiet channel,
// where the newest slot rules most tone sets out at once, and the middle of
// a page that nearly matches every set, so each one is compared slot by slot.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/frequency_history.hpp"
#include "detect/matching.hpp"
#include "detect/tone_arming.hpp"
#include "tones/tone_tables.hpp"

namespace {

using namespace korvane;

constexpr int TONE_SETS = 100;

// Tone set i: A = 500 + 10 i Hz for 1 s, B = 1500 Hz for 3 s (20 slots);
// every tenth is a 2-s long tone of 2500 Hz.
std::string hundred_tone_sets() {
  std::string text;
  for (int i = 0; i < TONE_SETS; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 9) {
      text += "[Longtone" + n + "]\ndescription = Long " + n + "\nlongtone = 2500\nlongtonelength = 2\n";
    } else {
      text += "[Tone" + n + "]\ndescription = Set " + n + "\natone = " + std::to_string(500 + 10 * i) +
              "\nbtone = 1500\natonelength = 1\nbtonelength = 3\n";
    }
  }
  return text;
}

void match_step(benchmark::State& state, const std::vector<double>& heard) {
  ToneTables tables;
  ToneArming arming;
  const SettingsFile config = SettingsFile::parse(hundred_tone_sets());
  tables.install(build_tone_snapshot(config), config);
  FrequencyHistory history;
  for (double hz : heard) history.push(hz);
  std::vector<std::size_t> matched;
  std::vector<FoundToneSet> found;
  for (auto _ : state) {
    const auto tones = tables.current();
    match_templates(*tones, history, matched);
    arming.take_armed(*tones, matched, found);
    benchmark::DoNotOptimize(found.data());
  }
  if (!found.empty()) state.SkipWithError("a tone set matched: the step measured was not the common one");
  state.SetItemsProcessed(state.iterations());
}

void quiet_channel(benchmark::State& state) { match_step(state, std::vector<double>(40, SILENCE)); }

// A tone of 3000 Hz for 4 slots, then 1500 Hz: B slots match everywhere, the
// A slots fail only at the end of each comparison.
void page_in_progress(benchmark::State& state) {
  std::vector<double> heard(21, 3000.0);
  heard.insert(heard.end(), 19, 1500.0);
  match_step(state, heard);
}

BENCHMARK(quiet_channel)->Unit(benchmark::kNanosecond);
BENCHMARK(page_in_progress)->Unit(benchmark::kNanosecond);

}  // namespace
