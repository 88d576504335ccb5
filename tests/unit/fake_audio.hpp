// An audio system for tests: a fixed device list, and input streams that
// play one script of blocks (a sine's frequency, 0 for silence, a negative
// value for a read that fails; silence once the script is over), the same
// sound on every channel. Like a radio, the script goes on where it was when
// a stream is reopened. It notes the device and channel count of every
// stream it opens.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "core/errors.hpp"
#include "detect/audio_system.hpp"
#include "detect/estimator.hpp"

namespace korvane::testing {

struct AudioScript {
  std::vector<double> blocks;
  std::size_t next = 0;
};

class ScriptedInput final : public InputStream {
 public:
  ScriptedInput(std::shared_ptr<AudioScript> script, int channels)
      : script_(std::move(script)), channels_(static_cast<std::size_t>(channels)) {}
  void read(std::span<std::int16_t> interleaved) override {
    const double hz = script_->next < script_->blocks.size() ? script_->blocks[script_->next++] : 0.0;
    if (hz < 0) throw AudioError("input overrun");
    for (std::size_t n = 0; n < interleaved.size(); ++n) {
      const auto frame = static_cast<double>(n / channels_);
      interleaved[n] =
          static_cast<std::int16_t>(hz == 0 ? 0 : 6000 * std::sin(2 * std::numbers::pi * hz * frame / RATE));
    }
  }
  std::uint64_t overflowed_reads() const override { return 0; }  // a script is never read late

 private:
  std::shared_ptr<AudioScript> script_;
  std::size_t channels_;
};

// A record stream that plays the same kind of script, one entry per read,
// and keeps what is played back on it.
class ScriptedRecordStream final : public RecordStream {
 public:
  ScriptedRecordStream(std::shared_ptr<AudioScript> script, int channels, std::vector<std::int16_t>& played)
      : input_(std::move(script), channels), played_(played) {}
  void read(std::span<std::int16_t> interleaved) override {
    if (!running_) throw AudioError("the record stream is stopped");
    input_.read(interleaved);
  }
  std::uint64_t overflowed_reads() const override { return input_.overflowed_reads(); }
  void write(std::span<const std::int16_t> interleaved) override {
    played_.insert(played_.end(), interleaved.begin(), interleaved.end());
  }
  void stop() override { running_ = false; }
  void start() override { running_ = true; }

 private:
  ScriptedInput input_;
  std::vector<std::int16_t>& played_;
  bool running_ = true;
};

class FakeAudio final : public AudioSystem {
 public:
  explicit FakeAudio(std::vector<AudioDeviceInfo> devices = {}, std::vector<double> script = {})
      : devices_(std::move(devices)), script_(std::make_shared<AudioScript>(AudioScript{std::move(script)})) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return devices_; }
  std::unique_ptr<InputStream> open_input(int device, int channels, int, int) override {
    opened_on.push_back(device);
    opened_channels.push_back(channels);
    return std::make_unique<ScriptedInput>(script_, channels);
  }

  std::unique_ptr<RecordStream> open_record_stream(int input_device, int, int channels, int, int) override {
    if (refuse_record_streams) throw AudioError("the device is busy");
    opened_on.push_back(input_device);
    opened_channels.push_back(channels);
    return std::make_unique<ScriptedRecordStream>(record_script, channels, played);
  }

  std::vector<int> opened_on;
  std::vector<int> opened_channels;
  // What record streams hear, one entry per read (any number of frames).
  std::shared_ptr<AudioScript> record_script = std::make_shared<AudioScript>();
  std::vector<std::int16_t> played;  // what record streams played back
  bool refuse_record_streams = false;

 private:
  std::vector<AudioDeviceInfo> devices_;
  std::shared_ptr<AudioScript> script_;
  bool open_ = false;
};

}  // namespace korvane::testing
