// An audio system for tests: a fixed device list, and an input whose
// buffers the test hands over itself with deliver(): each a sine of the
// given frequency (0 for silence) on every channel, arriving one buffer's
// length after the one before, as a sound card's would. It notes the device
// and channel count of every input it opens, and keeps what is played back.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "core/errors.hpp"
#include "detect/audio_system.hpp"
#include "detect/estimator.hpp"

namespace korvane::test_support {

// One buffer of a sine of `hz` (0: silence) in `channels` channels.
inline std::vector<std::int16_t> sine_buffer(double hz, int frames, int channels) {
  std::vector<std::int16_t> interleaved(static_cast<std::size_t>(frames * channels));
  for (std::size_t n = 0; n < interleaved.size(); ++n) {
    const auto frame = static_cast<double>(n / static_cast<std::size_t>(channels));
    interleaved[n] =
        static_cast<std::int16_t>(hz == 0 ? 0 : 6000 * std::sin(2 * std::numbers::pi * hz * frame / RATE));
  }
  return interleaved;
}

class FakeInput final : public InputStream {
 public:
  explicit FakeInput(const std::string& problem) : problem_(problem) {}
  std::string problem() const override { return problem_; }

 private:
  const std::string& problem_;
};

class FakeOutput final : public OutputStream {
 public:
  explicit FakeOutput(std::vector<std::int16_t>& played) : played_(played) {}
  void write(std::span<const std::int16_t> interleaved) override {
    played_.insert(played_.end(), interleaved.begin(), interleaved.end());
  }

 private:
  std::vector<std::int16_t>& played_;
};

class FakeAudio final : public AudioSystem {
 public:
  explicit FakeAudio(std::vector<AudioDeviceInfo> listed = {}) : devices(std::move(listed)) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return devices; }
  std::unique_ptr<InputStream> open_input(int device, int channels, int, int frames, CaptureSink sink) override {
    if (refuse_input) throw AudioError("the device is busy");
    opened_on.push_back(device);
    opened_channels.push_back(channels);
    sink_ = std::move(sink);
    channels_ = channels;
    frames_ = frames;
    return std::make_unique<FakeInput>(input_problem);
  }
  std::unique_ptr<OutputStream> open_output(int, int, int, int) override {
    return std::make_unique<FakeOutput>(played);
  }

  // Hands one buffer per entry of `blocks` to the input opened last, in the
  // calling thread.
  void deliver(const std::vector<double>& blocks) {
    for (const double hz : blocks) {
      const std::vector<std::int16_t> buffer = sine_buffer(hz, frames_, channels_);
      sink_({.interleaved = buffer, .arrived = next_arrival, .host_delay = 0, .overflowed = false});
      next_arrival += static_cast<double>(frames_) / RATE;
    }
  }

  std::vector<AudioDeviceInfo> devices;  // what a listing finds
  std::vector<int> opened_on;
  std::vector<int> opened_channels;
  std::vector<std::int16_t> played;  // what outputs played
  bool refuse_input = false;
  std::string input_problem;  // what inputs report as their problem
  double next_arrival = 1'800'000'000;  // wall-clock seconds when the next buffer arrives

 private:
  CaptureSink sink_;
  int channels_ = 1;
  int frames_ = CHUNK;
  bool open_ = false;
};

}  // namespace korvane::test_support
