// Frequency estimator: the dominant frequency of one block of samples, found
// as the peak of the Hamming-windowed magnitude spectrum between bins 46 and
// 558. Pure: no I/O, no shared state. The transform for a block length is
// set up once, when the estimator is constructed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "detect/real_spectrum.hpp"

namespace korvane {

inline constexpr int RATE = 11025;     // frames per second
inline constexpr int CHUNK = 2048;     // frames per capture buffer
inline constexpr int LOWEST_BIN = 46;  // bins below are zeroed
inline constexpr int FIRST_EXCLUDED_BIN = 559;

class FrequencyEstimator {
 public:
  explicit FrequencyEstimator(int block_length = CHUNK);

  // Hz. `samples` must hold exactly block_length values.
  double estimate(std::span<const std::int16_t> samples, double tone_offset);

  int block_length() const noexcept { return spectrum_.length(); }

  // The power of the bins LOWEST_BIN to FIRST_EXCLUDED_BIN - 1 from the last
  // estimate, for the live spectrum; valid until the next estimate.
  std::span<const double> band_power() const;
  // Hz between two bins, in the scale the estimate uses.
  double hz_per_bin() const;
  // The power of a full-scale sine at its bin, the 0 dB of the spectrum.
  double full_scale_power() const;
  // The share of the last estimate's band power within two bins of its
  // peak: near 1 for one steady tone, far less for voice or noise.
  double peak_share() const;

 private:
  RealSpectrum spectrum_;
  std::vector<double> window_;
  std::vector<double> power_;  // of every bin of the last estimate, 0 outside the band
  std::size_t peak_bin_ = 0;   // of the last estimate
};

}  // namespace korvane
