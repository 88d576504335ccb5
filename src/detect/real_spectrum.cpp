/*
 * Owns the FFTW buffers and plan behind RealSpectrum: the constructor allocates an input and an
 * output buffer and plans a real-to-complex transform between them, transform() runs that plan,
 * and the destructor frees all three. Only planning and destruction take the shared planner lock;
 * execution does not.
 */
#include "detect/real_spectrum.hpp"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>

namespace korvane {

namespace {

std::mutex& fftw_planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

struct RealSpectrum::Plan {
  double* input = nullptr;
  fftw_complex* output = nullptr;
  fftw_plan plan = nullptr;
};

RealSpectrum::RealSpectrum(int length) : length_(length), plan_(std::make_unique<Plan>()) {
  if (length < 4) throw std::invalid_argument("transform too short");
  std::lock_guard hold(fftw_planner_lock());
  plan_->input = fftw_alloc_real(static_cast<std::size_t>(length));
  plan_->output = fftw_alloc_complex(static_cast<std::size_t>(length / 2 + 1));
  plan_->plan = fftw_plan_dft_r2c_1d(length, plan_->input, plan_->output, FFTW_ESTIMATE);
  // FFTW's complex output is read as pairs of doubles, real part then imaginary part, which
  // power() indexes as 2 * bin and 2 * bin + 1.
  output_ = reinterpret_cast<const double*>(plan_->output);
}

RealSpectrum::~RealSpectrum() {
  std::lock_guard hold(fftw_planner_lock());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->input);
  fftw_free(plan_->output);
}

std::span<double> RealSpectrum::input() { return {plan_->input, static_cast<std::size_t>(length_)}; }

void RealSpectrum::transform() { fftw_execute(plan_->plan); }

}  // namespace korvane
