// Audio files as the capture stream would deliver them: one channel at
// 11025 Hz in signed 16-bit samples, block by block. Reads whatever
// libsndfile reads, at any sample rate (resampled with libsamplerate), for
// the offline scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// "left" and "right" take channel 0 and 1 of the file (a one-channel file's
// only channel for both); "mono" averages all channels, as a one-channel
// capture of a stereo source hears them.
enum class AudioChannel { left, right, mono };

// The channel an audio_channel setting or a --channel option names: "left"
// and "right" select one, anything else means mono.
AudioChannel audio_channel_named(std::string_view name);

class AudioFileBlocks {
 public:
  // Fails with Failure when the file cannot be opened or read as audio.
  AudioFileBlocks(const std::filesystem::path& path, AudioChannel channel);
  ~AudioFileBlocks();
  AudioFileBlocks(const AudioFileBlocks&) = delete;
  AudioFileBlocks& operator=(const AudioFileBlocks&) = delete;

  // Fills the whole of `block` and returns true, or returns false at the end
  // of the audio: a last part shorter than a block is dropped, as a capture
  // stream never delivers one. Fails with Failure on a read error.
  bool next(std::span<std::int16_t> block);

  double duration_seconds() const noexcept { return duration_seconds_; }

 private:
  void pull();
  void take_channel(std::size_t frames);
  void resample(std::size_t frames);

  struct Handles;
  std::unique_ptr<Handles> handles_;
  AudioChannel channel_;
  double duration_seconds_ = 0;
  bool input_ended_ = false;
  std::vector<float> interleaved_;  // one read of the file
  std::vector<float> picked_;       // the chosen channel of that read
  std::vector<float> converted_;    // resampler output
  std::vector<float> pending_;      // 11025 Hz samples not yet handed out
  std::size_t pending_begin_ = 0;
};

}  // namespace korvane
