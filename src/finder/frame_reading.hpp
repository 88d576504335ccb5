// One short frame of audio judged on its own: does it hold one steady tone in
// the band the live estimator searches, and at what frequency (to a fraction
// of a bin)? A frame with two tones (DTMF, the frame where tone A turns into
// tone B), voice, noise or silence holds none. The tone finder strings the
// frames together; this file owns only the frame's spectrum and the one-tone test.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "detect/real_spectrum.hpp"

namespace korvane {

inline constexpr int FRAME_LENGTH = 512;  // samples: 46 ms at RATE

// The periodic Hann window of `length` samples, as the frames and the tone
// envelopes weigh their samples.
std::vector<double> hann_window(int length);

struct FrameReading {
  bool tonal = false;
  double hz = 0;  // the tone's frequency when tonal
};

class FrameAnalyser {
 public:
  FrameAnalyser();
  // `frame` holds FRAME_LENGTH samples at RATE.
  FrameReading read(std::span<const std::int16_t> frame);

 private:
  RealSpectrum spectrum_;
  std::vector<double> window_;
  std::vector<double> power_;
};

}  // namespace korvane
