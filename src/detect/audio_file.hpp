// Audio files as the capture stream would deliver them: one channel at
// 11025 Hz in signed 16-bit samples, block by block, for the offline scan,
// the tone finder and a recording played as the input. Reads whatever
// libsndfile reads: files of 16 bits or fewer as whole samples, others as
// floats, saturated as a sound card would. Any other sample rate is
// converted with libsoxr. Not here: what the blocks are used for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/setting_words.hpp"

namespace korvane {

class AudioFileBlocks {
 public:
  // Left and right take channel 0 and 1 of the file (a one-channel file's
  // only channel for both); mono averages all channels. Fails with Failure
  // when the file cannot be opened or read as audio, or when its rate is
  // too far from 11025 Hz to convert.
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
  template <typename Sample>
  struct Reads {
    std::vector<Sample> interleaved;  // one read of the file
    std::vector<Sample> picked;       // the chosen channel of that read
  };

  bool read_straight(std::span<std::int16_t> block);
  void pull();
  template <typename Sample>
  void pull_into_pending(Reads<Sample>& reads);
  template <typename Sample>
  std::span<Sample> read_picked(Reads<Sample>& reads);
  template <typename Sample>
  void convert(std::span<const Sample> samples);

  struct Handles;
  std::unique_ptr<Handles> handles_;
  AudioChannel channel_;
  double duration_seconds_ = 0;
  bool whole_samples_ = false;  // read as 16-bit samples rather than floats
  bool straight_ = false;       // one channel of whole samples at 11025 Hz: read into the block
  bool input_ended_ = false;
  Reads<std::int16_t> whole_reads_;
  Reads<float> float_reads_;
  std::vector<std::int16_t> pending_;  // 11025 Hz samples not yet handed out
  std::size_t pending_begin_ = 0;
};

}  // namespace korvane
