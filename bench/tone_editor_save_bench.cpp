// The tone editor's save of a county's 100 tone sets, as receive_tones_json
// runs it: the map logged and checked, tones.cfg written, and the reload of
// the tone snapshot with its templates that follows. Each round saves a map that
// differs from the last, so that every reload rebuilds the tables. Goal:
// under 200 ms from the operator's Save to the new tone sets listening.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "detect/unheard_tones.hpp"
#include "tones/tone_tables.hpp"
#include "ui/tone_exchange.hpp"

namespace {

using namespace korvane;
using nlohmann::ordered_json;

constexpr int TONE_SETS = 100;

// The keys an editor fills in for a station, with `round` in each
// description so that consecutive saves differ.
ordered_json county_map(int round) {
  ordered_json map = ordered_json::object();
  for (int i = 1; i <= TONE_SETS; ++i) {
    const std::string n = std::to_string(i);
    map["Tone" + n] = {{"description", "Station " + n + " Feuerwehr Süd, round " + std::to_string(round)},
                       {"atone", 300.0 + 7.3 * i},
                       {"atonelength", "1.0"},
                       {"btone", 1000.0 + 11.7 * i},
                       {"btonelength", "3.0"},
                       {"tone_tolerance", "0.02"},
                       {"record_seconds", "30"},
                       {"release_time", "2"},
                       {"ignore_after", "60"},
                       {"mp3_emails", "chief" + n + "@fire.test,deputy" + n + "@fire.test"},
                       {"text_emails", "pager" + n + "@sms.test"},
                       {"exclude_from", "22:00"},
                       {"exclude_to", "06:00"},
                       {"email_subject", "[d] Page Received at [t]"},
                       {"alert_command", ""}};
  }
  return map;
}

void BM_SaveHundredToneSetsAndReload(benchmark::State& state) {
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("korvane-tone-editor-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::ostringstream console;
  Logger log(console, work, now_seconds());
  ToneTables tables;
  ToneReload reload{tables, [] { return false; }, log, work / "tones.cfg"};
  // As the program checks every load.
  reload.loaded = [&log](const ToneSnapshot& tones) { warn_never_heard_tone_sets(tones, log, 0); };
  const ordered_json maps[] = {county_map(1), county_map(2)};
  int round = 0;
  for (auto _ : state) {
    if (save_tone_map(ToneFiles{log, work}, maps[round++ % 2], "tones.cfg", "")) reload_tones(reload);
    console.str("");
  }
  if (tone_set_named(tables, "Tone100")->Description.find("round") == std::string::npos) {
    state.SkipWithError("the saved tone sets were not loaded");
  }
  std::filesystem::remove_all(work);
}
BENCHMARK(BM_SaveHundredToneSetsAndReload)->Unit(benchmark::kMillisecond);

}  // namespace
