#include "finder/frame_reading.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "detect/estimator.hpp"
#include "finder/tone_finder.hpp"

namespace korvane {

namespace {

constexpr double BIN_HZ = static_cast<double>(RATE) / FRAME_LENGTH;
// A frame bin beyond the tones the finder names, so that a tone at either
// end is still seen here; the finder drops the tones it cannot name.
constexpr int LOWEST_FRAME_BIN = static_cast<int>(LOWEST_TONE_HZ / BIN_HZ);
constexpr int HIGHEST_FRAME_BIN = static_cast<int>(HIGHEST_TONE_HZ / BIN_HZ) + 2;
// The Hann main lobe spans two bins either side of the peak.
constexpr int LOBE = 2;
// No other peak may come within 12 dB of the tone's, except the tone's own
// harmonics (a clipped tone): this is what turns away noise, DTMF with any
// twist and the harmonics of a voice.
constexpr double OTHER_PEAK = 0.063;
// Samples at or below this are silence, as the scan's default squelch has it.
constexpr int SILENT_LEVEL = 1;

bool is_harmonic(int bin, int peak) {
  const int multiple = (bin + peak / 2) / peak;
  return multiple >= 2 && std::abs(bin - multiple * peak) <= LOBE * multiple;
}

// The strongest bin outside the tone's main lobe and its harmonics.
double other_peak(const std::vector<double>& power, int peak) {
  double strongest = 0;
  for (int k = LOWEST_FRAME_BIN; k <= HIGHEST_FRAME_BIN; ++k) {
    if (std::abs(k - peak) <= LOBE + 1 || is_harmonic(k, peak)) continue;
    strongest = std::max(strongest, power[static_cast<std::size_t>(k)]);
  }
  return strongest;
}

// Fraction of a bin from `peak` to the tone, exact for a Hann window.
double hann_offset(const std::vector<double>& power, int peak) {
  const double below = std::sqrt(power[static_cast<std::size_t>(peak - 1)]);
  const double at = std::sqrt(power[static_cast<std::size_t>(peak)]);
  const double above = std::sqrt(power[static_cast<std::size_t>(peak + 1)]);
  return 2 * (above - below) / (below + 2 * at + above);
}

}  // namespace

std::vector<double> hann_window(int length) {
  std::vector<double> window(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / length);
  }
  return window;
}

FrameAnalyser::FrameAnalyser()
    : spectrum_(FRAME_LENGTH), window_(hann_window(FRAME_LENGTH)), power_(FRAME_LENGTH / 2 + 1) {}

FrameReading FrameAnalyser::read(std::span<const std::int16_t> frame) {
  const std::span<double> input = spectrum_.input();
  int level = 0;
  for (std::size_t n = 0; n < frame.size(); ++n) {
    level = std::max(level, std::abs(static_cast<int>(frame[n])));
    input[n] = frame[n] * window_[n];
  }
  if (level <= SILENT_LEVEL) return {};
  spectrum_.transform();
  const int first = LOWEST_FRAME_BIN - LOBE;
  const int last = HIGHEST_FRAME_BIN + LOBE;
  for (int k = first; k <= last; ++k) power_[static_cast<std::size_t>(k)] = spectrum_.power(k);

  const auto band_begin = power_.begin() + LOWEST_FRAME_BIN;
  const int peak = static_cast<int>(std::max_element(band_begin, power_.begin() + HIGHEST_FRAME_BIN + 1) - power_.begin());
  if (!(power_[static_cast<std::size_t>(peak)] > 0)) return {};
  if (other_peak(power_, peak) > OTHER_PEAK * power_[static_cast<std::size_t>(peak)]) return {};
  return {true, (peak + hann_offset(power_, peak)) * BIN_HZ};
}

}  // namespace korvane
