// Measuring one steady tone that the frame analysis has found: its exact
// frequency, from a transform over the whole tone rather than one frame, and
// where it starts and ends, to a few milliseconds, from the tone's own
// magnitude as a short window slides over each edge. Also whether it was
// steady all along (a glide or a whistle is not a page tone). Pure: works on
// the samples it is given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "detect/real_spectrum.hpp"

namespace korvane {

// Samples with the position of the first one in the whole recording, and
// whether they reach the recording's start and end.
struct SampleSpan {
  std::span<const std::int16_t> samples;
  long first = 0;  // sample index of samples[0] in the recording
  bool at_start = false;
  bool at_end = false;
};

// Where the frame analysis heard the tone: samples [begin, end) of the
// recording, to a frame or so, and its frequency to a few hertz.
struct ToneRun {
  long begin = 0;
  long end = 0;
  double hz = 0;
};

struct MeasuredTone {
  double start = 0;  // sample positions in the recording
  double end = 0;
  double hz = 0;
  double amplitude = 0;    // of the tone's sine, in sample units
  bool cut_start = false;  // it was already sounding when the recording began
  bool cut_end = false;    // it was still sounding when the recording ended
};

// Tones shorter than this are not page tones (a tone set's shortest is 0.2 s).
inline constexpr double SHORTEST_TONE_SECONDS = 0.18;

class ToneMeasurer {
 public:
  // Nothing when the tone was not steady (its frequency moved) or is
  // shorter than SHORTEST_TONE_SECONDS. `audio` should hold the run with two
  // frames or more on either side; with less, an edge that cannot be seen is
  // taken from the run.
  std::optional<MeasuredTone> measure(const SampleSpan& audio, const ToneRun& run);

 private:
  // The frequency of the one tone that fills `samples`, searched within 3 %
  // of `near_hz`.
  double frequency(std::span<const std::int16_t> samples, double near_hz);
  RealSpectrum& spectrum_for(std::size_t samples);
  std::map<int, std::unique_ptr<RealSpectrum>> spectra_;  // by transform length
};

}  // namespace korvane
