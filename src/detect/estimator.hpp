// Frequency estimator: the dominant frequency of one block of samples, found
// as the peak of the Hamming-windowed magnitude spectrum between bins 46 and
// 558. Pure: no I/O, no shared state. The FFTW plan for a block length is made
// once, under a lock, when the estimator is constructed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace korvane {

inline constexpr int RATE = 11025;     // frames per second
inline constexpr int CHUNK = 2048;     // frames per capture buffer
inline constexpr int LOWEST_BIN = 46;  // bins below are zeroed
inline constexpr int FIRST_EXCLUDED_BIN = 559;

// FFTW's planner is not thread-safe: every plan in the program is made and
// destroyed under this one lock.
std::mutex& fftw_planner_lock();

class FrequencyEstimator {
 public:
  explicit FrequencyEstimator(int block_length = CHUNK);
  ~FrequencyEstimator();
  FrequencyEstimator(const FrequencyEstimator&) = delete;
  FrequencyEstimator& operator=(const FrequencyEstimator&) = delete;

  // Hz. `samples` must hold exactly block_length values.
  double estimate(std::span<const std::int16_t> samples, double tone_offset);

  int block_length() const noexcept { return length_; }

  // The power of the bins LOWEST_BIN to FIRST_EXCLUDED_BIN - 1 from the last
  // estimate, for the live spectrum; valid until the next estimate.
  std::span<const double> band_power() const;
  // Hz between two bins, in the scale the estimate uses.
  double hz_per_bin() const;
  // The power of a full-scale sine at its bin, the 0 dB of the spectrum.
  double full_scale_power() const;

 private:
  struct Plan;
  int length_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace korvane
