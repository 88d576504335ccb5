#include "detect/estimator.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace korvane {

std::mutex& fftw_planner_lock() {
  static std::mutex lock;
  return lock;
}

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

struct FrequencyEstimator::Plan {
  std::vector<double> window;
  double* input;
  fftw_complex* output;
  fftw_plan plan;
  std::vector<double> power;
};

FrequencyEstimator::FrequencyEstimator(int block_length) : length_(block_length) {
  if (block_length < FIRST_EXCLUDED_BIN * 2) throw std::invalid_argument("block too short for the search band");
  auto made = std::make_unique<Plan>();
  made->window = hamming_window(block_length);
  made->power.resize(static_cast<std::size_t>(block_length / 2 + 1));
  std::lock_guard hold(fftw_planner_lock());
  made->input = fftw_alloc_real(static_cast<std::size_t>(block_length));
  made->output = fftw_alloc_complex(made->power.size());
  made->plan = fftw_plan_dft_r2c_1d(block_length, made->input, made->output, FFTW_ESTIMATE);
  plan_ = std::move(made);
}

FrequencyEstimator::~FrequencyEstimator() {
  std::lock_guard hold(fftw_planner_lock());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->input);
  fftw_free(plan_->output);
}

double FrequencyEstimator::estimate(std::span<const std::int16_t> samples, double tone_offset) {
  if (static_cast<int>(samples.size()) != length_) throw std::invalid_argument("block length mismatch");
  Plan& p = *plan_;
  for (std::size_t n = 0; n < samples.size(); ++n) p.input[n] = samples[n] * p.window[n];
  fftw_execute(p.plan);

  // Power (squared magnitude) orders the bins as the magnitude does, without a root each.
  auto& power = p.power;
  const auto bins = power.size();
  for (std::size_t k = 0; k < bins; ++k) {
    const bool in_band = k >= LOWEST_BIN && k < FIRST_EXCLUDED_BIN;
    const double re = p.output[k][0];
    const double im = p.output[k][1];
    power[k] = in_band ? re * re + im * im : 0.0;
  }
  // max_element returns the first of equal maxima: the lowest bin wins.
  const auto peak = static_cast<double>(std::max_element(power.begin(), power.end()) - power.begin());
  // This order of operations is the estimate's exact value; keep it.
  const double half_rate = RATE / 2.0;
  const double frequency = half_rate * peak / static_cast<double>(bins) * (1 + tone_offset);
  if (frequency != 0.0) return frequency;

  // Nothing in band (or an offset of -1): the bin in second place of the
  // ascending order by magnitude, a bin of magnitude 0, without the offset.
  std::vector<std::size_t> order(bins);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return power[a] < power[b]; });
  return half_rate * static_cast<double>(order[1]) / static_cast<double>(bins);
}

std::span<const double> FrequencyEstimator::band_power() const {
  return std::span<const double>(plan_->power).subspan(LOWEST_BIN, FIRST_EXCLUDED_BIN - LOWEST_BIN);
}

double FrequencyEstimator::hz_per_bin() const { return RATE / 2.0 / static_cast<double>(plan_->power.size()); }

double FrequencyEstimator::full_scale_power() const {
  // A sine of amplitude A under a Hamming window peaks at A * 0.54 * N / 2.
  const double peak = 32767.0 * 0.54 * length_ / 2;
  return peak * peak;
}

}  // namespace korvane
