// What the fleet metrics cost the live loop and a scrape. The loop's own
// counting is the overflow tally after each block read (and a page count
// per recognised page); alert and notice tasks count with one relaxed
// atomic step. Goal: each counting call well under a microsecond, also
// while a scraper reads the counts in a loop, against a detection pass of
// 0.3 s (a 0.19-s block read and a 0.1-s pause).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/metrics.hpp"
#include "detect/capture.hpp"
#include "ui/metrics_exposition.hpp"

namespace {

using namespace korvane;

constexpr int TONE_SETS = 50;

std::string name_of(int n) { return "Tone" + std::to_string(n); }
std::string description_of(int n) { return "Station " + std::to_string(n) + " Fire and Rescue"; }

// A county's station: 50 tone sets, each paged before.
void count_fifty(Metrics& metrics) {
  for (int n = 1; n <= TONE_SETS; ++n) metrics.count_page(name_of(n), description_of(n));
}

MetricsScrape scrape_of(const Metrics& metrics) {
  MetricsScrape scrape;
  scrape.version = "korvane";
  scrape.counts = metrics.counts();
  for (int n = 1; n <= TONE_SETS; ++n) scrape.loaded_tone_sets.push_back({name_of(n), description_of(n)});
  return scrape;
}

void count_page(benchmark::State& state) {
  Metrics metrics;
  count_fifty(metrics);
  const std::string name = name_of(37);
  const std::string description = description_of(37);
  for (auto _ : state) metrics.count_page(name, description);
}
BENCHMARK(count_page);

// The same while another thread scrapes as fast as it can: the loop waits
// at most for one copy of the page map.
void count_page_while_scraped(benchmark::State& state) {
  Metrics metrics;
  count_fifty(metrics);
  std::atomic<bool> scraping = true;
  std::atomic<long> scrapes = 0;
  std::thread scraper([&] {
    while (scraping) {
      benchmark::DoNotOptimize(metrics_exposition(scrape_of(metrics)));
      ++scrapes;
    }
  });
  const std::string name = name_of(37);
  const std::string description = description_of(37);
  for (auto _ : state) metrics.count_page(name, description);
  scraping = false;
  scraper.join();
  state.counters["scrapes"] = static_cast<double>(scrapes);
}
BENCHMARK(count_page_while_scraped)->UseRealTime();

void count_mail(benchmark::State& state) {
  Metrics metrics;
  bool sent = true;
  for (auto _ : state) {
    metrics.count_mail(MailKind::mp3, sent);
    sent = !sent;
  }
}
BENCHMARK(count_mail);

void report_input_alarm(benchmark::State& state) {
  Metrics metrics;
  bool active = true;
  for (auto _ : state) {
    metrics.input_alarm_changed(InputAlarm::silent, active);
    active = !active;
  }
}
BENCHMARK(report_input_alarm);

// A stream that delivers at once, so the cost measured is the capture's own,
// the overflow tally included, without the wait for audio.
class InstantInput final : public InputStream {
 public:
  void read(std::span<std::int16_t>) override { ++reads_; }
  std::uint64_t overflowed_reads() const override { return reads_ / 100; }

 private:
  std::uint64_t reads_ = 0;
};

class InstantAudio final : public AudioSystem {
 public:
  void open() override {}
  void close() override {}
  bool is_open() const override { return true; }
  std::vector<AudioDeviceInfo> list_devices() override { return {}; }
  std::unique_ptr<InputStream> open_input(int, int, int, int) override { return std::make_unique<InstantInput>(); }
  std::unique_ptr<RecordStream> open_record_stream(int, int, int, int, int) override { return nullptr; }
};

void capture_one_block(benchmark::State& state) {
  InstantAudio audio;
  Capture capture(audio);
  capture.open_stream(0, "mono");
  for (auto _ : state) benchmark::DoNotOptimize(capture.record(0.2));
  state.counters["overflows"] = static_cast<double>(capture.overflowed_reads());
}
BENCHMARK(capture_one_block);

// What one scrape of a 50-tone-set station costs the GUI server's thread.
void scrape_fifty_tone_sets(benchmark::State& state) {
  Metrics metrics;
  count_fifty(metrics);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = metrics_exposition(scrape_of(metrics)).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(scrape_fifty_tone_sets)->Unit(benchmark::kMicrosecond);

}  // namespace
