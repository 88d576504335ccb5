#include "finder/tone_measure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "detect/estimator.hpp"
#include "finder/frame_reading.hpp"

namespace korvane {

namespace {

constexpr long EDGE_STEP = 32;                 // samples between magnitudes at an edge
constexpr long EDGE_REACH = 2 * FRAME_LENGTH;  // searched either side of the run's edge
constexpr double PAD_SECONDS = 0.01;           // kept off each edge for the frequency
constexpr double LONGEST_FIT_SECONDS = 8;      // more adds nothing but time
constexpr double SEARCH = 0.03;                // around the frames' frequency
// Largest change of frequency between the two halves of a steady tone.
constexpr double DRIFT = 0.002;
constexpr int SHORTEST_TRANSFORM = 1024;

// The tone's magnitude over one Hann window: a single-frequency correlator,
// cheaper than a transform when only one frequency matters.
class ToneEnvelope {
 public:
  ToneEnvelope(double hz, int length) : cosine_(hann_window(length)), sine_(cosine_) {
    for (int n = 0; n < length; ++n) {
      const double phase = 2 * std::numbers::pi * hz * n / RATE;
      cosine_[static_cast<std::size_t>(n)] *= std::cos(phase);
      sine_[static_cast<std::size_t>(n)] *= std::sin(phase);
    }
  }

  long length() const { return static_cast<long>(cosine_.size()); }

  // `samples` holds length() values.
  double magnitude(std::span<const std::int16_t> samples) const {
    double re = 0;
    double im = 0;
    for (std::size_t n = 0; n < cosine_.size(); ++n) {
      re += cosine_[n] * samples[n];
      im += sine_[n] * samples[n];
    }
    return std::hypot(re, im);
  }

  // A sine of amplitude A filling the window gives A times the window's sum
  // (length / 2) over 2.
  double amplitude(double magnitude) const { return 4 * magnitude / static_cast<double>(length()); }

 private:
  std::vector<double> cosine_;
  std::vector<double> sine_;
};

// Long enough to tell apart two tones 2.5 % apart (the matcher's default
// tolerance is 2 %), short enough to leave a plateau inside the tone.
int envelope_length(double hz, long run_samples) {
  const auto resolving = static_cast<long>(2 * RATE / (0.025 * hz));
  return static_cast<int>(std::max(128L, std::min({resolving, 2048L, run_samples / 2})));
}

// The magnitude of a window centred on `centre`, when the audio at hand holds all of it.
std::optional<double> magnitude_at(const SampleSpan& audio, const ToneEnvelope& envelope, long centre) {
  const long begin = centre - envelope.length() / 2 - audio.first;
  if (begin < 0 || begin + envelope.length() > static_cast<long>(audio.samples.size())) return std::nullopt;
  return envelope.magnitude(audio.samples.subspan(static_cast<std::size_t>(begin)));
}

// The median magnitude over the run, away from its rough edges where there is room.
double steady_level(const SampleSpan& audio, const ToneEnvelope& envelope, const ToneRun& run) {
  const long half = envelope.length() / 2;
  long from = run.begin + FRAME_LENGTH + half;
  long to = run.end - FRAME_LENGTH - half;
  if (from > to) {
    from = run.begin + half;
    to = std::max(from, run.end - half);
  }
  const long step = std::max(envelope.length() / 4, (to - from) / 64 + 1);
  std::vector<double> magnitudes;
  for (long centre = from; centre <= to; centre += step) {
    if (const auto magnitude = magnitude_at(audio, envelope, centre)) magnitudes.push_back(*magnitude);
  }
  if (magnitudes.empty()) return 0;
  const auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
  std::nth_element(magnitudes.begin(), middle, magnitudes.end());
  return *middle;
}

struct Crossing {
  std::optional<double> at;  // sample position where the magnitude reaches half the level
  bool from_first = false;   // already there at the first magnitude the audio allowed
};

// Walking from `outside` (before the tone) to `inside`, where the tone's
// magnitude first reaches `half`, between two steps by straight-line
// interpolation: with a symmetric window that is the tone's edge.
Crossing crossing(const SampleSpan& audio, const ToneEnvelope& envelope, long outside, long inside, double half) {
  const long step = outside < inside ? EDGE_STEP : -EDGE_STEP;
  std::optional<double> previous;
  for (long centre = outside; step > 0 ? centre <= inside : centre >= inside; centre += step) {
    const auto magnitude = magnitude_at(audio, envelope, centre);
    if (!magnitude) continue;
    if (*magnitude < half) {
      previous = *magnitude;
      continue;
    }
    if (!previous) return {static_cast<double>(centre), true};
    const double share = (half - *previous) / (*magnitude - *previous);
    return {static_cast<double>(centre - step) + share * static_cast<double>(step), false};
  }
  return {};
}

struct Edge {
  double at;
  bool cut;
};

// `clipped_by_recording`: the search ran into the recording's own start or
// end. A tone already there at that point was cut by it; one that the kept
// audio no longer reaches keeps the run's rough edge.
Edge edge(const Crossing& found, double rough, bool clipped_by_recording, double recording_edge) {
  if (!found.at) return {rough, false};
  if (!found.from_first) return {*found.at, false};
  if (clipped_by_recording) return {recording_edge, true};
  return {rough, false};
}

std::vector<double> hann(std::size_t length) {
  std::vector<double> window(length);
  for (std::size_t n = 0; n < length; ++n) {
    const double s = std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / static_cast<double>(length));
    window[n] = s * s;
  }
  return window;
}

// Peak position from three log powers: exact for a Gaussian peak, and within
// a thousandth of a bin for a Hann window with the transform twice the tone.
double gaussian_offset(double below, double at, double above) {
  const double a = std::log(below + 1e-300);
  const double b = std::log(at + 1e-300);
  const double c = std::log(above + 1e-300);
  const double curve = a - 2 * b + c;
  return curve < 0 ? 0.5 * (a - c) / curve : 0.0;
}

}  // namespace

RealSpectrum& ToneMeasurer::spectrum_for(std::size_t samples) {
  const int length = static_cast<int>(std::max<std::size_t>(SHORTEST_TRANSFORM, std::bit_ceil(2 * samples)));
  auto& spectrum = spectra_[length];
  if (!spectrum) spectrum = std::make_unique<RealSpectrum>(length);
  return *spectrum;
}

double ToneMeasurer::frequency(std::span<const std::int16_t> samples, double near_hz) {
  RealSpectrum& spectrum = spectrum_for(samples.size());
  const std::span<double> input = spectrum.input();
  const std::vector<double> window = hann(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) input[n] = samples[n] * window[n];
  std::fill(input.begin() + static_cast<std::ptrdiff_t>(samples.size()), input.end(), 0.0);
  spectrum.transform();

  const double bin_hz = static_cast<double>(RATE) / spectrum.length();
  const int last_bin = spectrum.length() / 2 - 1;
  const int low = std::clamp(static_cast<int>(near_hz * (1 - SEARCH) / bin_hz), 1, last_bin);
  const int high = std::clamp(static_cast<int>(near_hz * (1 + SEARCH) / bin_hz) + 1, low, last_bin);
  int peak = low;
  for (int k = low; k <= high; ++k) {
    if (spectrum.power(k) > spectrum.power(peak)) peak = k;
  }
  return (peak + gaussian_offset(spectrum.power(peak - 1), spectrum.power(peak), spectrum.power(peak + 1))) * bin_hz;
}

std::optional<MeasuredTone> ToneMeasurer::measure(const SampleSpan& audio, const ToneRun& run) {
  const ToneEnvelope envelope(run.hz, envelope_length(run.hz, run.end - run.begin));
  const double level = steady_level(audio, envelope, run);
  if (!(level > 0)) return std::nullopt;
  const long audio_end = audio.first + static_cast<long>(audio.samples.size());
  const long half_window = envelope.length() / 2;

  const long before = run.begin - EDGE_REACH;
  const long after = run.end + EDGE_REACH;
  const Edge start = edge(crossing(audio, envelope, before, run.begin + EDGE_REACH, level / 2),
                          static_cast<double>(run.begin), audio.at_start && before - half_window < audio.first,
                          static_cast<double>(audio.first));
  const Edge end = edge(crossing(audio, envelope, after, run.end - EDGE_REACH, level / 2),
                        static_cast<double>(run.end), audio.at_end && after + half_window > audio_end,
                        static_cast<double>(audio_end));
  if (end.at - start.at < SHORTEST_TONE_SECONDS * RATE) return std::nullopt;

  // The frequency over the tone without its edges, at most its last 8 s.
  const auto pad = static_cast<long>(PAD_SECONDS * RATE);
  const long fit_end = std::min(audio_end, static_cast<long>(end.at) - pad);
  const long fit_begin = std::max({audio.first, static_cast<long>(std::ceil(start.at)) + pad,
                                   fit_end - static_cast<long>(LONGEST_FIT_SECONDS * RATE)});
  if (fit_end - fit_begin < FRAME_LENGTH) return std::nullopt;
  const auto fit = audio.samples.subspan(static_cast<std::size_t>(fit_begin - audio.first),
                                         static_cast<std::size_t>(fit_end - fit_begin));
  const double hz = frequency(fit, run.hz);
  const std::size_t half = fit.size() / 2;
  const double drift = frequency(fit.first(half), hz) - frequency(fit.subspan(half), hz);
  if (std::abs(drift) > DRIFT * hz) return std::nullopt;
  return MeasuredTone{start.at, end.at, hz, envelope.amplitude(level), start.cut, end.cut};
}

}  // namespace korvane
