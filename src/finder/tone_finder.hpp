// Finds the steady tones of a recording: frame by frame, the frames that hold
// one tone are strung into runs of the same frequency (a single stray frame
// inside a tone is bridged), and each run long enough to be a page tone is
// measured exactly (tone_measure.hpp). Streams: memory stays bounded however
// long the recording. What the tones make up (pages) is pages.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "detect/tone_limits.hpp"

namespace korvane {

// The tones the live estimator can name: those whose own spectrum bin it
// searches.
inline constexpr double LOWEST_TONE_HZ = tone_limits(0).lowest_heard_hz;
inline constexpr double HIGHEST_TONE_HZ = tone_limits(0).highest_heard_hz;

struct HeardTone {
  double start = 0;  // s from the recording's start
  double end = 0;    // s
  double hz = 0;
  double amplitude = 0;    // of the sine, in 16-bit sample units
  bool cut_start = false;  // already sounding when the recording began
  bool cut_end = false;    // still sounding when it ended
  double seconds() const { return end - start; }
};

// Fills all of `samples` (11025 Hz) and returns true, or returns false at
// the end of the recording.
using ReadSamples = std::function<bool(std::span<std::int16_t> samples)>;

// The steady tones between LOWEST_TONE_HZ and HIGHEST_TONE_HZ, at least
// SHORTEST_TONE_SECONDS long, in order of their start.
std::vector<HeardTone> find_tones(const ReadSamples& read);

}  // namespace korvane
