#include "detect/estimator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace korvane {

namespace {

std::vector<double> hamming_window(int length) {
  std::vector<double> window(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] =
        0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (length - 1));
  }
  return window;
}

}  // namespace

FrequencyEstimator::FrequencyEstimator(int block_length)
    : spectrum_(block_length), window_(hamming_window(block_length)),
      power_(static_cast<std::size_t>(block_length / 2 + 1)) {
  if (block_length < FIRST_EXCLUDED_BIN * 2) throw std::invalid_argument("block too short for the search band");
}

double FrequencyEstimator::estimate(std::span<const std::int16_t> samples, double tone_offset) {
  if (static_cast<int>(samples.size()) != block_length()) throw std::invalid_argument("block length mismatch");
  const std::span<double> input = spectrum_.input();
  for (std::size_t n = 0; n < samples.size(); ++n) input[n] = samples[n] * window_[n];
  spectrum_.transform();

  // Power (squared magnitude) orders the bins as the magnitude does, without a
  // root each. Bins outside the band stay 0 from construction. A later bin
  // must be strictly louder to win, so the lowest of equal maxima is the peak.
  std::size_t peak_bin = 0;
  double peak_power = 0.0;
  for (std::size_t k = LOWEST_BIN; k < FIRST_EXCLUDED_BIN; ++k) {
    const double bin_power = spectrum_.power(static_cast<int>(k));
    power_[k] = bin_power;
    if (bin_power > peak_power) {
      peak_power = bin_power;
      peak_bin = k;
    }
  }
  peak_bin_ = peak_bin;
  const auto bins = power_.size();
  const auto peak = static_cast<double>(peak_bin);
  // This order of operations is the estimate's exact value; keep it.
  const double half_rate = RATE / 2.0;
  const double frequency = half_rate * peak / static_cast<double>(bins) * (1 + tone_offset);
  if (frequency != 0.0) return frequency;

  // Nothing in band (or an offset of -1): the bin in second place of the
  // ascending order by magnitude, a bin of magnitude 0, without the offset.
  std::vector<std::size_t> order(bins);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return power_[a] < power_[b]; });
  return half_rate * static_cast<double>(order[1]) / static_cast<double>(bins);
}

double FrequencyEstimator::peak_share() const {
  constexpr std::size_t NEAR_BINS = 2;
  double total = 0;
  double near_peak = 0;
  for (std::size_t k = LOWEST_BIN; k < FIRST_EXCLUDED_BIN; ++k) {
    total += power_[k];
    if (k + NEAR_BINS >= peak_bin_ && k <= peak_bin_ + NEAR_BINS) near_peak += power_[k];
  }
  return total > 0 ? near_peak / total : 0;
}

std::span<const double> FrequencyEstimator::band_power() const {
  return std::span<const double>(power_).subspan(LOWEST_BIN, FIRST_EXCLUDED_BIN - LOWEST_BIN);
}

double FrequencyEstimator::hz_per_bin() const { return RATE / 2.0 / static_cast<double>(power_.size()); }

double FrequencyEstimator::full_scale_power() const {
  // A sine of amplitude A under a Hamming window peaks at A * 0.54 * N / 2.
  const double peak = 32767.0 * 0.54 * block_length() / 2;
  return peak * peak;
}

}  // namespace korvane
