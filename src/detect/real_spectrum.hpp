// The spectrum of real samples at one transform length, through one FFTW
// plan. FFTW's planner is not thread-safe: every plan in the program is made
// and destroyed here, under one lock. The frequency estimator and the tone
// finder's frame analysis and tone measurement each keep their own.
#pragma once

#include <memory>
#include <span>

namespace korvane {

class RealSpectrum {
 public:
  // `length` is the transform length; fails with std::invalid_argument below 4.
  explicit RealSpectrum(int length);
  ~RealSpectrum();
  RealSpectrum(const RealSpectrum&) = delete;
  RealSpectrum& operator=(const RealSpectrum&) = delete;

  int length() const noexcept { return length_; }
  // Fill `input()` (all `length()` values: zeros where nothing was put), then
  // call `transform()`; `power(k)` is then |X(k)|² for k = 0 .. length / 2.
  std::span<double> input();
  void transform();
  // Inline: the estimator asks for every bin of every block.
  double power(int bin) const {
    const double re = output_[2 * bin];
    const double im = output_[2 * bin + 1];
    return re * re + im * im;
  }

 private:
  struct Plan;
  int length_;
  std::unique_ptr<Plan> plan_;
  const double* output_ = nullptr;  // the plan's output: real and imaginary part of each bin in turn
};

}  // namespace korvane
