// Alert tasks recording at once beside the detection loop, on the real audio
// path: one capture stream (PortAudio through Capture) fills the capture
// timeline; the detection loop's reading, block by block analysed by
// BlockDetector, runs on one thread, and each task reads the timeline buffer
// by buffer through AlertRecorder on a thread of its own with a stacking scan
// of one shared alert list after every buffer; the task holding the playback
// token plays every buffer back. Prints the CPU use of the whole run and of
// its steady state, the capture streams opened, the buffers that came after
// lost input audio, the audio no reader got in time, and per reader the
// buffers read against those real time delivers.
// Goal: one capture stream, no audio lost and under 2 % of one core with ten
// tasks.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "alert/alert_list.hpp"
#include "alert/recording.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/settings_file.hpp"
#include "core/tasks.hpp"
#include "detect/audio_system.hpp"
#include "detect/block_detector.hpp"
#include "detect/capture.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/estimator.hpp"
#include "detect/tone_arming.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_tables.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// One pass of the detection loop: a pause, then the next block of the
// timeline (2048 frames).
constexpr double PASS_PAUSE_SECONDS = 0.1;
// The lowest squelch level: every block with sound in it is analysed.
constexpr double AUDIO_THRESHOLD = 1;
// Pages this far apart are beyond the stacking window (20 s): no task
// adopts another's page and none is killed.
constexpr double PAGE_SPACING_SECONDS = 25;
// Streams take a while to settle after any stream opens; the steady state is
// measured after this.
constexpr double WARMUP_SECONDS = 10;

struct Options {
  double seconds = 60;
  int tasks = 10;
  std::filesystem::path tones_file;
  std::optional<int> device;  // none: the device named "pulse"
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

Clock::time_point after(Clock::time_point from, double seconds) {
  return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// User and system CPU time of the whole process so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the input streams opened: recordings must open none of their own.
class CountingAudio final : public AudioSystem {
 public:
  explicit CountingAudio(AudioSystem& real) : real_(real) {}
  void open() override { real_.open(); }
  void close() override { real_.close(); }
  bool is_open() const override { return real_.is_open(); }
  std::vector<AudioDeviceInfo> list_devices() override { return real_.list_devices(); }
  std::unique_ptr<InputStream> open_input(int device, int channels, int rate, int frames_per_buffer,
                                          CaptureSink sink) override {
    ++inputs_opened;
    return real_.open_input(device, channels, rate, frames_per_buffer, std::move(sink));
  }
  std::unique_ptr<OutputStream> open_output(int device, int channels, int rate, int frames_per_buffer) override {
    ++outputs_opened;
    return real_.open_output(device, channels, rate, frames_per_buffer);
  }

  int inputs_opened = 0;
  int outputs_opened = 0;

 private:
  AudioSystem& real_;
};

// Failures of the worker threads, printed by the main thread once all are joined.
class Failures {
 public:
  void add(std::string message) {
    std::lock_guard hold(lock_);
    messages_.push_back(std::move(message));
  }
  std::vector<std::string> messages() const {
    std::lock_guard hold(lock_);
    return messages_;
  }
  bool any() const { return !messages().empty(); }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
};

// What one stream's reader did; written by its thread, read after the join.
struct StreamRun {
  Clock::time_point opened;  // the stream runs from here
  Clock::time_point first_read, last_read;  // when they returned
  std::uint64_t buffers = 0;

  void count(std::uint64_t read) {
    last_read = Clock::now();
    if (buffers == 0) first_read = last_read;
    buffers += read;
  }
};

struct DetectionRun {
  StreamRun stream;
  std::uint64_t dropped_blocks = 0;  // passed over: the loop fell behind the timeline
  int last_level = 0;
  std::optional<double> last_hz;
};

struct RecordingTask {
  AlertRecorder recorder;
  AlertGroup own;  // its one page
  std::size_t position;
  StreamRun run;
  bool played_back = false;
};

int input_device(AudioSystem& audio, const Options& options) {
  const std::vector<AudioDeviceInfo> devices = audio.list_devices();
  if (options.device) {
    if (*options.device < 0 || static_cast<std::size_t>(*options.device) >= devices.size()) {
      throw AudioError("there is no audio device " + std::to_string(*options.device));
    }
    return *options.device;
  }
  for (std::size_t number = 0; number < devices.size(); ++number) {
    if (devices[number].name == "pulse") return static_cast<int>(number);
  }
  throw AudioError("no audio device is named pulse (is the audio server running?); give a device number instead");
}

void detect(std::stop_token stop, const CaptureTimeline& timeline, ToneTables& tables, ToneArming& arming,
            DetectionRun& run, Failures& failures) {
  try {
    BlockDetector detector;
    std::vector<FoundToneSet> found;
    std::uint64_t position = timeline.next_sequence();
    TimelineBlock block;
    while (!stop.stop_requested()) {
      pause_for(PASS_PAUSE_SECONDS);
      const TimelineReadResult read = timeline.read(position, std::chrono::seconds(2), block);
      if (read.outcome == TimelineRead::timed_out) throw AudioError("the capture delivered nothing for 2 s");
      if (read.outcome == TimelineRead::dropped) {
        run.dropped_blocks += read.oldest - position;
        position = read.oldest;
        continue;
      }
      ++position;
      run.stream.count(1);
      const auto tones = tables.current();
      const BlockOutcome outcome = detector.analyse(block.samples, *tones, AUDIO_THRESHOLD, 0);
      arming.take_armed(*tones, outcome.matched, found);
      run.last_level = outcome.level;
      run.last_hz = outcome.hz;
    }
  } catch (const std::exception& failure) {
    failures.add(std::string("the detection loop: ") + failure.what());
  }
}

// The per-buffer work of an alert task's recording loop.
void record(std::stop_token stop, RecordingTask& task, AlertList& alerts, PlaybackToken& playback,
            Failures& failures) {
  try {
    std::vector<std::int16_t> recording;
    double stacked_tone_start = task.own.front().alert_time;
    while (!stop.stop_requested()) {
      const std::vector<std::int16_t> buffer = task.recorder.read_buffer();
      task.run.count(1);
      recording.insert(recording.end(), buffer.begin(), buffer.end());
      const StackingScan scan = alerts.stacking_scan(task.own, stacked_tone_start, task.recorder.read_until());
      if (scan.outcome != StackingOutcome::none) throw Failure("a page was taken over; the pages are too close");
      if (playback.take(task.position)) {
        task.recorder.play(buffer);
        task.played_back = true;
      }
    }
    alerts.withdraw(task.own);
  } catch (const std::exception& failure) {
    failures.add("task " + std::to_string(task.position + 1) + ": " + failure.what());
  }
}

// Buffers read against those the stream delivers in real time: since its
// opening, which includes the latency before the first buffer arrives, and
// from the first read to the last, where lost audio would show as a
// shortfall.
void print_stream(const std::string& what, const StreamRun& run, double buffers_per_second, const std::string& more) {
  if (run.buffers == 0) {
    std::printf("%s: none read%s\n", what.c_str(), more.c_str());
    return;
  }
  const double since_opening = seconds_between(run.opened, run.last_read);
  const double after_first = seconds_between(run.first_read, run.last_read);
  std::printf("%s: %llu read, %.1f expected in %.2f s since opening; after the first %llu read, %.1f expected in "
              "%.2f s%s\n",
              what.c_str(), static_cast<unsigned long long>(run.buffers), since_opening * buffers_per_second,
              since_opening, static_cast<unsigned long long>(run.buffers - 1), after_first * buffers_per_second,
              after_first, more.c_str());
}

ToneSnapshot tone_snapshot_from(const std::filesystem::path& tones_file) {
  const ToneFileReport report{[](std::string_view title, std::string_view text) {
    std::cerr << title << " - " << text << '\n';
  }, {}};
  return build_tone_snapshot(load_tone_file(tones_file, report));
}

// What the run uses. The threads come last, so they are stopped and joined
// before anything they use goes, also when a stream fails to open; streams
// close before the audio system.
struct Bench {
  explicit Bench(AudioSystem& portaudio) : audio(portaudio), capture(audio, timeline) {}

  CountingAudio audio;
  CaptureTimeline timeline{RATE, CHUNK};
  ToneTables tables;
  ToneArming arming;
  std::ostringstream recorder_lines;  // a recording that fell behind the timeline says so here
  Logger log{recorder_lines, ".", 0};
  AlertList alerts;
  PlaybackToken playback;
  Failures failures;
  Capture capture;
  DetectionRun detection;
  std::deque<RecordingTask> tasks;
  std::vector<std::jthread> threads;
};

void start_detection(Bench& bench, int device) {
  bench.capture.open_stream(device, AudioChannel::mono);
  bench.detection.stream.opened = Clock::now();
  bench.threads.emplace_back(detect, std::cref(bench.timeline), std::ref(bench.tables), std::ref(bench.arming),
                             std::ref(bench.detection), std::ref(bench.failures));
}

// Task `position` registers its page, PAGE_SPACING_SECONDS after the page
// before it, and like an alert task reads the timeline from the block after
// the page, here the next to come.
void start_task(Bench& bench, int device, std::size_t position, double first_alert_time) {
  const std::string number = std::to_string(position + 1);
  const AlertGroup own{{"Tone" + number, "Station " + number,
                        first_alert_time + PAGE_SPACING_SECONDS * static_cast<double>(position), std::nullopt}};
  bench.alerts.register_group(own);
  RecordingTask& task = bench.tasks.emplace_back(RecordingTask{
      AlertRecorder(bench.timeline, bench.timeline.next_sequence(), "mono", bench.log,
                    PlaybackDevice{bench.audio, device}),
      own, position, {}, false});
  task.run.opened = Clock::now();
  bench.threads.emplace_back(record, std::ref(task), std::ref(bench.alerts), std::ref(bench.playback),
                             std::ref(bench.failures));
}

struct CpuUse {
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// Waits for `deadline` or a failure; the CPU use from WARMUP_SECONDS on, if
// the run lasts that long.
std::optional<CpuUse> steady_state_until(Clock::time_point deadline, const Failures& failures) {
  const Clock::time_point warmed_up = after(Clock::now(), WARMUP_SECONDS);
  std::optional<Clock::time_point> start;
  double start_cpu = 0;
  while (Clock::now() < deadline && !failures.any()) {
    if (!start && Clock::now() >= warmed_up) {
      start = Clock::now();
      start_cpu = process_cpu_seconds();
    }
    pause_for(0.05);
  }
  if (!start) return std::nullopt;
  return CpuUse{process_cpu_seconds() - start_cpu, seconds_between(*start, Clock::now())};
}

void stop(Bench& bench) {
  for (std::jthread& thread : bench.threads) thread.request_stop();
  bench.threads.clear();
  for (RecordingTask& task : bench.tasks) task.recorder.close();
  bench.capture.close_stream();
}

double percent_of_one_core(const CpuUse& use) { return 100 * use.cpu_seconds / use.wall_seconds; }

void print_report(const Bench& bench, const CpuUse& run, double process_cpu_seconds,
                  const std::optional<CpuUse>& steady) {
  std::printf("wall %.2f s\n", run.wall_seconds);
  std::printf("cpu %.3f s (%.2f %% of one core), getrusage user+sys from the capture stream's opening to the "
              "streams' closing\n", run.cpu_seconds, percent_of_one_core(run));
  std::printf("cpu of the whole process %.3f s, start-up included\n", process_cpu_seconds);
  if (steady) {
    std::printf("steady state, from %.0f s after the last stream opened to the stop: cpu %.3f s in %.2f s (%.2f %% "
                "of one core)\n", WARMUP_SECONDS, steady->cpu_seconds, steady->wall_seconds,
                percent_of_one_core(*steady));
  }
  std::printf("capture streams opened %d, playback streams opened %d\n", bench.audio.inputs_opened,
              bench.audio.outputs_opened);
  std::printf("buffers after lost input audio %llu; blocks the detection loop fell behind on %llu; recordings that "
              "fell behind the timeline %zu\n",
              static_cast<unsigned long long>(bench.capture.overflowed_reads()),
              static_cast<unsigned long long>(bench.detection.dropped_blocks),
              static_cast<std::size_t>(std::ranges::count(bench.recorder_lines.str(), '\n')));
  std::string last_block = ", last block level " + std::to_string(bench.detection.last_level);
  if (bench.detection.last_hz) last_block += " at " + std::to_string(std::lround(*bench.detection.last_hz)) + " Hz";
  print_stream("capture blocks", bench.detection.stream, static_cast<double>(RATE) / CHUNK, last_block);
  for (const RecordingTask& task : bench.tasks) {
    print_stream("task " + std::to_string(task.position + 1) + " buffers", task.run,
                 static_cast<double>(RATE) / RECORD_BUFFER_FRAMES, task.played_back ? ", played back" : "");
  }
}

int run(const Options& options) {
  const double process_start_cpu = process_cpu_seconds();
  const std::unique_ptr<AudioSystem> portaudio = make_portaudio_system();
  Bench bench(*portaudio);
  bench.tables.install(tone_snapshot_from(options.tones_file), SettingsFile{});
  bench.audio.open();
  const int device = input_device(bench.audio, options);
  std::printf("%d alert tasks recording beside the detection loop on device %d (%s)\n", options.tasks, device,
              bench.audio.list_devices()[static_cast<std::size_t>(device)].name.c_str());
  bench.playback.take(0);  // the first task's page came first

  const double run_start_cpu = process_cpu_seconds();
  const Clock::time_point run_start = Clock::now();
  start_detection(bench, device);
  const double first_alert_time = now_seconds();
  for (int t = 0; t < options.tasks && !bench.failures.any(); ++t) {
    start_task(bench, device, static_cast<std::size_t>(t), first_alert_time);
  }
  const std::optional<CpuUse> steady =
      steady_state_until(after(run_start, options.seconds), bench.failures);
  stop(bench);
  const double end_cpu = process_cpu_seconds();
  const CpuUse run{end_cpu - run_start_cpu, seconds_between(run_start, Clock::now())};
  bench.audio.close();

  if (bench.failures.any()) {
    for (const std::string& message : bench.failures.messages()) {
      std::cerr << "concurrent_recordings: " << message << '\n';
    }
    return 1;
  }
  print_report(bench, run, end_cpu - process_start_cpu, steady);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app("Alert tasks recording at once beside the detection loop, on the real audio path");
  app.add_option("--seconds", options.seconds, "how long to run")->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("--tasks", options.tasks, "alert tasks recording")->capture_default_str()->check(CLI::NonNegativeNumber);
  app.add_option("--tones", options.tones_file, "tone file for the detection loop")->required();
  app.add_option("--device", options.device, "input and output device number (default: the device named pulse)");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(options);
  } catch (const std::exception& failure) {
    std::cerr << "concurrent_recordings: " << failure.what() << '\n';
    return 1;
  }
}
