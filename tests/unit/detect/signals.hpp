// Synthetic receiver audio for detection tests: tones, silence, fades and
// noise at any sample rate, as 16-bit samples or written to a sound file.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "detect/estimator.hpp"

namespace korvane::test_support {

class Signal {
 public:
  explicit Signal(int rate = RATE) : rate_(rate) {}

  // A tone whose amplitude moves linearly from `from` to `to`.
  Signal& fade(double hz, double seconds, double from, double to) {
    const std::size_t count = frames(seconds);
    for (std::size_t n = 0; n < count; ++n) {
      const double amplitude = from + (to - from) * static_cast<double>(n) / static_cast<double>(count);
      samples_.push_back(amplitude * std::sin(phase_));
      phase_ += 2 * std::numbers::pi * hz / rate_;
    }
    return *this;
  }
  Signal& tone(double hz, double seconds, double amplitude = 8000) { return fade(hz, seconds, amplitude, amplitude); }
  Signal& silence(double seconds) {
    samples_.insert(samples_.end(), frames(seconds), 0.0);
    return *this;
  }
  // White noise of the given standard deviation over everything so far.
  Signal& noise(double deviation, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> hiss(0.0, deviation);
    for (double& sample : samples_) sample += hiss(random);
    return *this;
  }

  double seconds() const { return static_cast<double>(samples_.size()) / rate_; }
  int rate() const { return rate_; }
  const std::vector<double>& samples() const { return samples_; }

  std::vector<std::int16_t> pcm() const {
    std::vector<std::int16_t> out;
    for (double sample : samples_) {
      out.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(sample, -32768.0, 32767.0))));
    }
    return out;
  }

 private:
  std::size_t frames(double seconds) const { return static_cast<std::size_t>(std::lrint(seconds * rate_)); }

  int rate_;
  double phase_ = 0;
  std::vector<double> samples_;
};

// One channel per signal, all at the first one's rate, padded with silence
// to the longest; 16-bit WAV unless another format is asked for.
inline void write_sound_file(const std::filesystem::path& path, const std::vector<Signal>& channels,
                             int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  std::size_t frames = 0;
  for (const Signal& channel : channels) frames = std::max(frames, channel.samples().size());
  std::vector<float> interleaved(frames * channels.size(), 0.0f);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& samples = channels[c].samples();
    for (std::size_t f = 0; f < samples.size(); ++f) {
      interleaved[f * channels.size() + c] = static_cast<float>(samples[f] / 32768.0);
    }
  }
  SF_INFO info{};
  info.samplerate = channels.front().rate();
  info.channels = static_cast<int>(channels.size());
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// One channel of float samples as stored (full scale 1.0, NaN and
// infinities as they are), in a float WAV file at `rate`.
inline void write_float_file(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

}  // namespace korvane::test_support
