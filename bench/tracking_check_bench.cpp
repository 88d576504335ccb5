// Cost of the check before a dispatch on a local tone tracking file: a file
// of 1k, 10k and 100k tracking lines (the last well over the 1 MiB read), and
// 10 MB of junk with the page's line at its end. The check claims the page,
// reads at most the file's last mebibyte and decides; its time should stop
// growing once the file passes that size. The file is put back between runs
// so that the claims do not pile up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "redundancy/tone_tracking.hpp"

namespace {

using namespace korvane;

constexpr double T = 1702559007.25;

std::string tracking_lines(int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line) {
    text += tracking_line("Station " + std::to_string(line % 500), T - 3600 + line, 30, "South", T - 3600 + line);
  }
  return text + tracking_line("Engine 5", T, 0, "South", T);
}

std::string junk(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  std::uint32_t seed = 11;
  while (text.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    text += static_cast<char>(seed >> 24);
  }
  return text + "\n" + tracking_line("Engine 5", T, 0, "South", T);
}

void check_file(benchmark::State& state, const std::string& content) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "korvane-tracking-bench";
  std::filesystem::create_directories(folder);
  RedundancySettings settings;
  settings.redundant = true;
  settings.file_access = FileAccess::local;
  settings.tone_tracking_file = (folder / "tone_tracking.txt").string();
  settings.redundant_instance_alias = "North";
  DuplicateCheckCalls calls{.ignore_after = [](const std::string&) { return -1.0; },
                            .rearm = [](const std::string&, double) {},
                            .wait = [](double) {},
                            .now = [] { return T; }};
  std::ostringstream console;
  Logger log(console, folder, T);
  const std::vector<TrackedPage> own{{"tone_a", "Engine 5", T}};
  const std::unique_ptr<TrackingStore> store = tracking_store(settings);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(settings.tone_tracking_file, std::ios::binary | std::ios::trunc) << content;
    console.str("");
    state.ResumeTiming();
    const std::vector<std::size_t> left = duplicate_check(settings, store.get(), own, T, "[group]", calls, log);
    if (!left.empty()) state.SkipWithError("the listed page was not dropped");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
  std::filesystem::remove_all(folder);
}

void lines(benchmark::State& state) { check_file(state, tracking_lines(static_cast<int>(state.range(0)))); }
BENCHMARK(lines)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ten_megabytes_of_junk(benchmark::State& state) { check_file(state, junk(10 * 1024 * 1024)); }
BENCHMARK(ten_megabytes_of_junk)->Unit(benchmark::kMillisecond);

}  // namespace
