#include "finder/tone_finder.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "detect/estimator.hpp"
#include "finder/frame_reading.hpp"
#include "finder/tone_measure.hpp"

namespace korvane {

namespace {

// A frame belongs to a run when its frequency is within this of the run's
// first frames: wide enough for a frame's own error, narrow enough to part
// tones 2.5 % apart.
constexpr double SAME_RUN = 0.015;
constexpr int ANCHOR_FRAMES = 3;
// Stray frames bridged inside a tone: in heavy noise a frame now and then
// fails the one-tone test, and a fading signal drops out. Two frames (93 ms)
// cannot hide a whole block of silence from the live matcher.
constexpr std::size_t STRAY_FRAMES = 2;
// Three frames (139 ms) are the least a 0.2-s tone fills whatever its alignment.
constexpr long SHORTEST_RUN_FRAMES = 3;
// Frames heard after a run before it is measured: the edge search and its
// window reach this far past the run.
constexpr long FRAMES_AFTER = 5;
// Audio kept for measuring, at least: a run longer than this may have its
// start taken to the frame (it is longer than any tone set's length anyway).
constexpr double KEPT_SECONDS = 12;

struct FrameRun {
  long first = 0;  // frame indices, both included
  long last = 0;
  double hz = 0;  // mean over the run's frames
};

// Strings frame readings into runs of one frequency. Frames that do not fit
// are held: when one fits again within STRAY_FRAMES they were strays (noise,
// a click) inside the tone; when not, the run ended before them and the
// held frames may begin the next one.
class RunTracker {
 public:
  // The run that ended with this reading, when it was long enough.
  std::optional<FrameRun> push(long index, const FrameReading& reading) {
    if (!open_) {
      if (reading.tonal) open_ = Open{index, index, reading.hz, 1, reading.hz, 1};
      return std::nullopt;
    }
    if (fits(reading)) {
      extend(index, reading.hz);
      return std::nullopt;
    }
    if (held_.size() < STRAY_FRAMES) {
      held_.push_back({index, reading});
      return std::nullopt;
    }
    const std::optional<FrameRun> ended = finish();
    std::vector<Held> again;
    again.swap(held_);
    again.push_back({index, reading});
    // Three frames cannot end a run that they start.
    for (const Held& frame : again) push(frame.index, frame.reading);
    return ended;
  }

  // The open run, when long enough; the tracker starts afresh.
  std::optional<FrameRun> finish() {
    std::optional<FrameRun> ended;
    if (open_ && open_->last - open_->first + 1 >= SHORTEST_RUN_FRAMES) {
      ended = FrameRun{open_->first, open_->last, open_->hz_sum / static_cast<double>(open_->tonal_frames)};
    }
    open_.reset();
    return ended;
  }

 private:
  struct Open {
    long first;
    long last;
    double anchor_sum;
    int anchor_frames;
    double hz_sum;
    long tonal_frames;
  };
  struct Held {
    long index;
    FrameReading reading;
  };

  bool fits(const FrameReading& reading) const {
    const double anchor = open_->anchor_sum / open_->anchor_frames;
    return reading.tonal && std::abs(reading.hz - anchor) <= SAME_RUN * anchor;
  }

  void extend(long index, double hz) {
    open_->last = index;
    if (open_->anchor_frames < ANCHOR_FRAMES) {
      open_->anchor_sum += hz;
      ++open_->anchor_frames;
    }
    open_->hz_sum += hz;
    ++open_->tonal_frames;
    held_.clear();
  }

  std::optional<Open> open_;
  std::vector<Held> held_;
};

// The newest audio, with the position of its first sample in the recording.
class SampleHistory {
 public:
  void append(std::span<const std::int16_t> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    const auto keep = static_cast<std::size_t>(KEPT_SECONDS * RATE);
    if (samples_.size() < 2 * keep) return;
    const std::size_t drop = samples_.size() - keep;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
    first_ += static_cast<long>(drop);
  }

  // What is kept of samples [from, to); `ended`: nothing follows what was read.
  SampleSpan between(long from, long to, bool ended) const {
    const long end = first_ + static_cast<long>(samples_.size());
    const long begin = std::clamp(from, first_, end);
    const long stop = std::clamp(to, begin, end);
    const std::span<const std::int16_t> all(samples_);
    return {all.subspan(static_cast<std::size_t>(begin - first_), static_cast<std::size_t>(stop - begin)), begin,
            begin == 0, ended && stop == end};
  }

 private:
  std::vector<std::int16_t> samples_;
  long first_ = 0;
};

}  // namespace

std::vector<HeardTone> find_tones(const ReadSamples& read) {
  FrameAnalyser analyser;
  RunTracker tracker;
  ToneMeasurer measurer;
  SampleHistory history;
  std::deque<FrameRun> waiting;
  std::vector<HeardTone> heard;
  bool ended = false;

  const auto measure = [&](const FrameRun& frames) {
    const ToneRun run{frames.first * FRAME_LENGTH, (frames.last + 1) * FRAME_LENGTH, frames.hz};
    const long reach = FRAMES_AFTER * FRAME_LENGTH;
    const auto tone = measurer.measure(history.between(run.begin - reach, run.end + reach, ended), run);
    if (!tone || tone->hz < LOWEST_TONE_HZ || tone->hz > HIGHEST_TONE_HZ) return;
    heard.push_back({tone->start / RATE, tone->end / RATE, tone->hz, tone->amplitude, tone->cut_start, tone->cut_end});
  };

  std::vector<std::int16_t> frame(FRAME_LENGTH);
  for (long index = 0; read(frame); ++index) {
    history.append(frame);
    if (const auto run = tracker.push(index, analyser.read(frame))) waiting.push_back(*run);
    while (!waiting.empty() && index >= waiting.front().last + FRAMES_AFTER) {
      measure(waiting.front());
      waiting.pop_front();
    }
  }
  ended = true;
  if (const auto run = tracker.finish()) waiting.push_back(*run);
  for (const FrameRun& run : waiting) measure(run);
  return heard;
}

}  // namespace korvane
