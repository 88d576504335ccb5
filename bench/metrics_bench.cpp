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
#include "detect/capture_timeline.hpp"
#include "detect/estimator.hpp"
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

// An input whose buffers the benchmark hands over itself, so the cost
// measured is the capture's own: stamping a block, the overflow tally and
// appending it to the timeline.
class HandedInput final : public InputStream {
 public:
  std::string problem() const override { return {}; }
};

class HandingAudio final : public AudioSystem {
 public:
  void open() override {}
  void close() override {}
  bool is_open() const override { return true; }
  std::vector<AudioDeviceInfo> list_devices() override { return {}; }
  std::unique_ptr<InputStream> open_input(int, int, int, int, CaptureSink sink) override {
    sink_ = std::move(sink);
    return std::make_unique<HandedInput>();
  }
  std::unique_ptr<OutputStream> open_output(int, int, int, int) override { return nullptr; }
  void hand_over(const CapturedBuffer& buffer) { sink_(buffer); }

 private:
  CaptureSink sink_;
};

void capture_one_block(benchmark::State& state) {
  HandingAudio audio;
  CaptureTimeline timeline(RATE, CHUNK);
  Capture capture(audio, timeline);
  capture.open_stream(0, AudioChannel::mono);
  const std::vector<std::int16_t> buffer(CHUNK, 100);
  double arrived = 1'800'000'000;
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    audio.hand_over({.interleaved = buffer, .arrived = arrived, .host_delay = 0.01, .overflowed = ++blocks % 100 == 0});
    arrived += static_cast<double>(CHUNK) / RATE;
  }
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
