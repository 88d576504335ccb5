// The capture: one input stream on the chosen input device whose buffers,
// stamped with when they were on the air, go into the capture timeline that
// the detection loop and every recording read. The stream can be replaced
// (a device switch, a reopening after the input was lost) while the
// timeline goes on. The capture lock is held for a whole stream change, so
// two changes never overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/setting_words.hpp"
#include "detect/audio_system.hpp"
#include "detect/capture_timeline.hpp"

namespace korvane {

// Samples of one channel from interleaved stereo (left: even positions,
// right: odd ones); mono keeps every sample.
std::vector<std::int16_t> select_channel(std::vector<std::int16_t> interleaved, AudioChannel channel);

// The samples of `channel` of a captured block: one channel's whatever the
// block holds (mono audio serves every channel; of stereo audio mono takes
// the left one, as a block read before the stream followed a change of the
// setting would).
std::vector<std::int16_t> block_channel(const TimelineBlock& block, AudioChannel channel);

class Capture {
 public:
  Capture(AudioSystem& audio, CaptureTimeline& timeline) : audio_(audio), timeline_(timeline) {}

  // Opens the audio system when needed and a new input stream on `device`
  // in place of the old one. Fails with AudioError.
  void open_stream(int device, AudioChannel channel);
  void close_stream();
  // Reopens the stream on its device when `channel` needs another
  // channel count than it has (the setting changed while running). Fails
  // with AudioError.
  void follow_channel_setting(AudioChannel channel);

  CaptureTimeline& timeline() { return timeline_; }
  // The channel count of the open stream; 0 when none is open.
  int channels() const;
  // Why the stream stopped delivering, when the audio system knows.
  std::string problem() const;

  // Buffers that came after input audio was lost, over every stream of the
  // run. Taken without the capture lock, so whoever asks never waits.
  std::uint64_t overflowed_reads() const { return overflowed_reads_.load(std::memory_order_relaxed); }

 private:
  AudioSystem& audio_;
  CaptureTimeline& timeline_;
  mutable std::mutex lock_;
  void open_locked(int device, int channels);

  std::unique_ptr<InputStream> stream_;
  int device_ = 0;
  int channels_ = 0;
  std::atomic<std::uint64_t> overflowed_reads_{0};
};

}  // namespace korvane
