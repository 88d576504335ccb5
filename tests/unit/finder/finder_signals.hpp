// Generated recordings for the tone finder's tests: tones, pairs of
// simultaneous tones, glides, alternations, a voice-like buzz and white
// noise from a fixed seed, at 11025 Hz or any other rate, handed to the
// finder as a file would hand them or written to a sound file.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "detect/audio_file.hpp"
#include "detect/estimator.hpp"
#include "finder/tone_finder.hpp"

namespace korvane::test_support {

// The noise deviation that puts a sine of `amplitude` at `snr_db` over
// white noise across the whole band.
inline double noise_for_snr(double amplitude, double snr_db) {
  return amplitude / std::sqrt(2.0) / std::pow(10.0, snr_db / 20);
}

class Waveform {
 public:
  explicit Waveform(int rate = RATE) : rate_(rate) {}

  Waveform& silence(double seconds) { return add(seconds, [](double) { return 0.0; }); }
  Waveform& tone(double hz, double seconds, double amplitude = 8000) { return dual(hz, 0, seconds, amplitude, 0); }
  // Two tones at once, as DTMF sends them.
  Waveform& dual(double hz, double other_hz, double seconds, double amplitude, double other_amplitude) {
    return add(seconds, [=](double t) {
      return amplitude * std::sin(2 * std::numbers::pi * hz * t) +
             other_amplitude * std::sin(2 * std::numbers::pi * other_hz * t);
    });
  }
  // A whistle sliding from one frequency to another.
  Waveform& glide(double from_hz, double to_hz, double seconds, double amplitude = 8000) {
    const double rate = (to_hz - from_hz) / seconds;
    return add(seconds, [=](double t) {
      return amplitude * std::sin(2 * std::numbers::pi * (from_hz * t + rate * t * t / 2));
    });
  }
  // Two tones taking turns, `each` seconds at a time: a warble.
  Waveform& alternate(double hz, double other_hz, double each, double seconds, double amplitude = 8000) {
    for (double done = 0; done + 1e-9 < seconds; done += each) {
      const bool first = static_cast<long>(std::lround(done / each)) % 2 == 0;
      tone(first ? hz : other_hz, std::min(each, seconds - done), amplitude);
    }
    return *this;
  }
  // Voice-like: the harmonics of a pitch that wanders between 110 and 170 Hz,
  // shaped by three formants and by syllables four times a second.
  Waveform& voice(double seconds, double amplitude = 3000) {
    auto phase = std::make_shared<std::vector<double>>(30, 0.0);
    const int rate = rate_;
    return add(seconds, [=](double t) {
      const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t) + 8 * std::sin(2 * std::numbers::pi * 5 * t);
      const double syllable = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
      double value = 0;
      for (std::size_t k = 1; k <= phase->size(); ++k) {
        const double hz = pitch * static_cast<double>(k);
        (*phase)[k - 1] += 2 * std::numbers::pi * hz / rate;
        double gain = 0.15;
        for (const double formant : {600.0, 1150.0, 2400.0}) gain += std::exp(-std::pow((hz - formant) / 150, 2));
        value += gain / std::sqrt(static_cast<double>(k)) * std::sin((*phase)[k - 1]);
      }
      return amplitude * syllable * value;
    });
  }
  // White noise of the given deviation over everything so far.
  Waveform& noise(double deviation, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> hiss(0.0, deviation);
    for (double& sample : samples_) sample += hiss(random);
    return *this;
  }

  double seconds() const { return static_cast<double>(samples_.size()) / rate_; }

  std::vector<std::int16_t> pcm() const {
    std::vector<std::int16_t> out;
    out.reserve(samples_.size());
    for (const double sample : samples_) {
      out.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(sample, -32768.0, 32767.0))));
    }
    return out;
  }

  // 16-bit WAV (or `format`) at the waveform's rate, one channel.
  void write(const std::filesystem::path& path, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) const {
    SF_INFO info{};
    info.samplerate = rate_;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    const std::vector<std::int16_t> samples = pcm();
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }

 private:
  // `shape` gets the time from the start of this part.
  Waveform& add(double seconds, const std::function<double(double)>& shape) {
    const auto count = static_cast<std::size_t>(std::lrint(seconds * rate_));
    for (std::size_t n = 0; n < count; ++n) samples_.push_back(shape(static_cast<double>(n) / rate_));
    return *this;
  }

  int rate_;
  std::vector<double> samples_;
};

// Hands the samples out as a recording does, dropping a last part shorter
// than what is asked for.
inline ReadSamples reader_of(std::vector<std::int16_t> pcm) {
  auto shared = std::make_shared<std::vector<std::int16_t>>(std::move(pcm));
  auto position = std::make_shared<std::size_t>(0);
  return [shared, position](std::span<std::int16_t> samples) {
    if (shared->size() - *position < samples.size()) return false;
    std::copy_n(shared->begin() + static_cast<std::ptrdiff_t>(*position), samples.size(), samples.begin());
    *position += samples.size();
    return true;
  };
}

inline std::vector<HeardTone> tones_in(const Waveform& recording) { return find_tones(reader_of(recording.pcm())); }

// The tones of the recording written to `file` and read back as the tones
// command reads it, converted to 11025 Hz when it is at another rate.
inline std::vector<HeardTone> tones_in_file(const Waveform& recording, const std::filesystem::path& file) {
  recording.write(file);
  AudioFileBlocks audio(file, AudioChannel::mono);
  return find_tones([&audio](std::span<std::int16_t> samples) { return audio.next(samples); });
}

}  // namespace korvane::test_support
