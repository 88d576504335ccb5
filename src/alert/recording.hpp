// An alert task's recording: its own record stream on the input device (and
// the playback device), read in buffers of 1024 frames, and the playback
// token that lets one task at a time play captured audio back. What is
// recorded when (record delay, wait for audio, recording loop, silence wait)
// is the alert task's; this pair only reads, plays and splits channels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "detect/audio_system.hpp"

namespace korvane {

class Logger;

inline constexpr int RECORD_BUFFER_FRAMES = 1024;

// Whole buffers of 1024 frames in `seconds`: int(11025 / 1024 × seconds),
// none for a duration below one buffer (or a negative one).
std::size_t record_buffers(double seconds);

// Which alert task may play captured audio back: free, or the position of
// that task's tone set. Taking it and freeing it are single atomic steps.
class PlaybackToken {
 public:
  // Takes the token for `position` when it is free or held for it already;
  // false when another tone set holds it.
  bool take(std::size_t position);
  void free();

 private:
  static constexpr std::ptrdiff_t FREE = -1;  // no tone set has a negative position
  std::atomic<std::ptrdiff_t> holder_{FREE};
};

class AlertRecorder {
 public:
  // `channel` is the audio_channel the stream was opened for: "left" and
  // "right" mean a two-channel stream of which one channel is kept.
  AlertRecorder(std::unique_ptr<RecordStream> stream, std::string channel, Logger& log);

  int channels() const { return channels_; }

  // Logs the channel, reads record_buffers(seconds) buffers and returns the
  // kept channel's samples. Fails with AudioError.
  std::vector<std::int16_t> alertrecord(double seconds);
  // One buffer, every channel as captured (interleaved). Fails with AudioError.
  std::vector<std::int16_t> read_buffer();
  // Samples of the kept channel of interleaved audio read from this stream.
  std::vector<std::int16_t> kept_channel(std::span<const std::int16_t> interleaved) const;

  void play(std::span<const std::int16_t> interleaved);
  void stop();
  void start();
  // Closes the stream and releases its hold on the audio system; reads and
  // writes after it fail.
  void close();
  bool is_open() const { return stream_ != nullptr; }

 private:
  std::unique_ptr<RecordStream> stream_;
  std::string channel_;
  int channels_;
  Logger& log_;
};

}  // namespace korvane
