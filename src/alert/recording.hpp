// An alert task's recording: its record stream is a place in the capture
// timeline, from the block after its page on, read in buffers of 1024
// frames (half a captured block) as the audio arrives; a task that starts
// late still records what followed its page. Played-back audio goes to an
// output stream opened while the task plays, and the playback token lets one
// task at a time do so. What is recorded when (record delay, wait for audio,
// recording loop, silence wait) is the alert task's; this pair only reads,
// plays and splits channels.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/setting_words.hpp"
#include "detect/audio_system.hpp"
#include "detect/capture_timeline.hpp"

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

// Where a task's playback goes: the output device, through the audio system.
struct PlaybackDevice {
  AudioSystem& audio;
  int device = 0;
};

class AlertRecorder {
 public:
  // How long a read waits for audio that has not arrived before it fails.
  static constexpr std::chrono::milliseconds READ_TIME_OUT{5000};

  // Records from block `first_block` of `timeline` on. `channel` is the
  // audio_channel setting's word the task records and logs: "left" and
  // "right" mean two-channel buffers of which one channel is kept.
  AlertRecorder(const CaptureTimeline& timeline, std::uint64_t first_block, std::string channel, Logger& log,
                PlaybackDevice playback);

  int channels() const { return channels_; }

  // Logs the channel, reads record_buffers(seconds) buffers and returns the
  // kept channel's samples. Fails with AudioError.
  std::vector<std::int16_t> record_for(double seconds);
  // One buffer of 1024 frames, every channel as recorded (interleaved),
  // waiting for it up to READ_TIME_OUT. Audio older than the timeline holds
  // is passed over with a log line. Fails with AudioError when nothing
  // arrives in time.
  std::vector<std::int16_t> read_buffer();
  // When the last frame read so far was on the air (wall-clock seconds).
  double read_until() const { return read_until_; }
  // Passes over the audio captured before `captured_time` (the record
  // delay): the next buffer read is the first that starts at or after it.
  void skip_until(double captured_time);
  // Samples of the kept channel of interleaved audio read from this stream.
  std::vector<std::int16_t> kept_channel(std::span<const std::int16_t> interleaved) const;

  // Plays `interleaved` on the output device, opening its stream at the
  // first buffer. Fails with AudioError.
  void play(std::span<const std::int16_t> interleaved);
  // Closes the output stream, if open.
  void stop_playing() { output_.reset(); }
  // Ends the recording; reads and writes after it fail.
  void close();
  bool is_open() const { return open_; }

 private:
  // The half of the current block to read next, after waiting for its block.
  void fetch_block();

  const CaptureTimeline& timeline_;
  std::string channel_word_;
  AudioChannel channel_;
  int channels_;
  Logger& log_;
  PlaybackDevice playback_;
  std::unique_ptr<OutputStream> output_;
  bool open_ = true;
  std::uint64_t next_block_;
  TimelineBlock block_;
  bool have_block_ = false;
  int next_half_ = 0;  // 0 or 1: which half of block_ comes next
  double skip_before_ = 0;
  double read_until_ = 0;
};

}  // namespace korvane
