// An audio system for tests: a fixed device list, and input streams that
// play a script of blocks (a sine's frequency, 0 for silence, a negative
// value for a read that fails; silence once the script is over). It notes
// the device of every stream it opens.
#pragma once

#include <cmath>
#include <numbers>
#include <utility>

#include "core/errors.hpp"
#include "detect/audio_system.hpp"
#include "detect/estimator.hpp"

namespace korvane::testing {

class ScriptedInput final : public InputStream {
 public:
  explicit ScriptedInput(std::vector<double> script) : script_(std::move(script)) {}
  void read(std::span<std::int16_t> block) override {
    const double hz = next_ < script_.size() ? script_[next_++] : 0.0;
    if (hz < 0) throw AudioError("input overrun");
    for (std::size_t n = 0; n < block.size(); ++n) {
      block[n] = static_cast<std::int16_t>(hz == 0 ? 0 : 6000 * std::sin(2 * std::numbers::pi * hz * n / RATE));
    }
  }

 private:
  std::vector<double> script_;
  std::size_t next_ = 0;
};

class FakeAudio final : public AudioSystem {
 public:
  explicit FakeAudio(std::vector<AudioDeviceInfo> devices = {}, std::vector<double> script = {})
      : devices_(std::move(devices)), script_(std::move(script)) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return devices_; }
  std::unique_ptr<InputStream> open_input(int device, int, int, int) override {
    opened_on.push_back(device);
    return std::make_unique<ScriptedInput>(script_);
  }

  std::vector<int> opened_on;

 private:
  std::vector<AudioDeviceInfo> devices_;
  std::vector<double> script_;
  bool open_ = false;
};

}  // namespace korvane::testing
