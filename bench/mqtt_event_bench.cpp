// From a found page's event handed to the MQTT station, on a task of its
// own as the alert pipeline starts each notice, to its arrival at a
// subscriber of a real mosquitto broker on loopback: the broker's
// acknowledgement (QoS 1) and its delivery included. Goal: under 100 ms
// median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "notify/mqtt_station.hpp"
#include "support.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_support;
using Clock = std::chrono::steady_clock;

PageEvent engine_five() {
  return {.kind = PageEventKind::found,
          .toneset = "Tone3",
          .description = "Engine 5",
          .on_air = 1714567890.9,
          .instance = "Bench",
          .role = "primary",
          .recording = std::nullopt};
}

void found_page_to_subscriber(benchmark::State& state) {
  MqttBroker broker;
  MqttWatcher watcher(broker, "korvane/Bench/page");
  TempDir folder;
  std::ostringstream console;
  Logger log(console, folder.path(), 0);
  SharedSettings settings;
  settings.change([&](Settings& s) {
    s.instance_id = "Bench";
    s.mqtt_url = broker.url();
    s.mqtt_password = MqttBroker::PASSWORD;
  });
  Metrics metrics;
  MqttStation station(
      log,
      {.settings = settings,
       .metrics = metrics,
       .tone_sets = [] { return std::vector<MqttToneSet>{{.name = "Tone3", .description = "Engine 5", .on = false}}; },
       .version = "bench"});
  while (!station.publish_event(engine_five()).accepted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::size_t seen = watcher.on("korvane/Bench/page").size();

  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::thread notice([&station] { station.publish_event(engine_five()); });
    watcher.next_on("korvane/Bench/page", seen++);
    const auto end = Clock::now();
    notice.join();
    const double elapsed = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(elapsed);
    milliseconds.push_back(elapsed * 1000);
  }
  std::ranges::sort(milliseconds);
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p95_ms"] = milliseconds[milliseconds.size() * 95 / 100];
}
BENCHMARK(found_page_to_subscriber)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
