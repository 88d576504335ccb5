// The spectrum of real samples at one transform length, through one FFTW
// plan made (and destroyed) under the program's planner lock. The tone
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
  double power(int bin) const;

 private:
  struct Plan;
  int length_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace korvane
