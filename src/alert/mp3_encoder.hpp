// The MP3 encoding of a recording as its audio arrives, with libmp3lame:
// one channel at 11025 Hz, constant bit rate, opening with an Info frame
// (mp3_info_frame.hpp) that tells players the length and the encoder's
// delay and padding, as the MP3 files ffmpeg makes of our WAV files do; no
// ID3 tag. The file's bytes stay in
// memory (a fraction of the recording's own samples) until the recording
// ends. Writing the file, and falling back on ffmpeg for a bit rate this
// encoder does not serve, are conversion.hpp's concern.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct lame_global_struct;  // libmp3lame's encoder state

namespace korvane {

// The bit rate in kbit/s that an mp3_bitrate setting names in ffmpeg's
// form ("16k", "16K", "16000", "1M"): a whole number of kbit/s, digits
// with at most one of the suffixes k, K and M; none for anything else
// (fractions, signs, spaces, other suffixes or expressions, zero).
std::optional<int> mp3_bitrate_kbps(std::string_view setting);

class Mp3Encoder {
 public:
  // Starts an encoding at `kbps`. Fails with a Failure when libmp3lame
  // cannot start, or would encode at another bit rate than `kbps` (as it
  // does for one that MPEG audio at 11025 Hz lacks: 8 to 64 kbit/s in
  // steps of 8 are served).
  explicit Mp3Encoder(int kbps);
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  // Encodes the next samples (one channel, 11025 Hz). Fails with a Failure
  // when the encoder refuses them.
  void add(std::span<const std::int16_t> samples);
  // Ends the encoding: the whole MP3 file, its Info frame first. Fails with
  // a Failure when the encoder cannot end it; it takes no samples after it.
  std::string finish();

 private:
  lame_global_struct* lame_;
  std::string bytes_;  // the file so far
};

}  // namespace korvane
