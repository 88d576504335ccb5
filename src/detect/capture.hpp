// The capture stream: one input-only stream on the chosen input device from
// which the detection loop reads its blocks. The capture lock is held for a
// whole read and for the whole of a stream change, so a device switch never
// closes the stream under a read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "detect/audio_system.hpp"

namespace korvane {

// Stereo for "left" or "right", mono for anything else.
int channels_for(std::string_view audio_channel);

// Samples of one channel from interleaved stereo ("left": even positions,
// "right": odd ones); anything else keeps every sample.
std::vector<std::int16_t> select_channel(std::vector<std::int16_t> interleaved, std::string_view channel);

class Capture {
 public:
  explicit Capture(AudioSystem& audio) : audio_(audio) {}

  // Opens the audio system when needed and a new capture stream on `device`
  // in place of the old one. Fails with AudioError.
  void open_stream(int device, std::string_view audio_channel);
  void close_stream();

  // Reads trunc(11025 / 2048 × seconds) buffers of 2048 frames and returns
  // the samples of `channel`, 2048 per buffer. A `channel` that needs another
  // channel count than the open stream has (the setting changed while
  // running) reopens the stream on the same device first, so a block always
  // holds one channel's samples. Fails with AudioError when no stream is open,
  // the reopening or the read fails.
  std::vector<std::int16_t> record(double seconds, std::string_view channel = "mono");

  // Reads that reported input audio lost before them, over every capture
  // stream of the run. Taken without the capture lock, so whoever asks never
  // waits for a block read.
  std::uint64_t overflowed_reads() const { return overflowed_reads_.load(std::memory_order_relaxed); }

 private:
  AudioSystem& audio_;
  std::mutex lock_;
  void open_locked(int device, int channels);
  void count_overflows_locked();

  std::unique_ptr<InputStream> stream_;
  int device_ = 0;
  int channels_ = 1;
  std::uint64_t stream_overflows_counted_ = 0;  // of stream_, already in overflowed_reads_
  std::atomic<std::uint64_t> overflowed_reads_{0};
};

}  // namespace korvane
