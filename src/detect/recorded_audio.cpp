/*
 * Plays a recording as if it were live capture. RecordedAudioSystem opens the file once when it is
 * built, so an unreadable file fails at once, and each open_input builds a RecordedInput that
 * opens the file again from its start as mono blocks. The input's player thread reads one block
 * per buffer, copies each sample to every channel and hands the result to the capture sink. Once
 * the file ends it sends zeros until the stream is destroyed. Output streams discard whatever they
 * are given.
 */
#include "detect/recorded_audio.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "detect/audio_file.hpp"

namespace korvane {

namespace {

// A thread of its own delivers one buffer each time its audio has passed,
// as a sound card would.
class RecordedInput final : public InputStream {
 public:
  // buffer_seconds_ is the audio time of one buffer: 1024 frames at 11025 Hz last about 0.093 s.
  RecordedInput(const std::filesystem::path& file, int channels, int rate, int frames, CaptureSink sink)
      : audio_(file, AudioChannel::mono), channels_(static_cast<std::size_t>(channels)),
        buffer_seconds_(std::chrono::duration<double>(static_cast<double>(frames) / rate)),
        mono_(static_cast<std::size_t>(frames)), sink_(std::move(sink)), player_([this] { play(); }) {}
  // The player checks stopping_ only between buffers, so destruction can wait up to one buffer's
  // time before join returns.
  ~RecordedInput() override {
    stopping_ = true;
    player_.join();
  }

  std::string problem() const override { return {}; }

 private:
  void play() {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::int16_t> interleaved(mono_.size() * channels_);
    for (long buffers = 1; !stopping_; ++buffers) {
      // Each wake-up is measured from the start as buffers * buffer_seconds_, not from the
      // previous wake-up, so one late delivery does not push every later one back. The first
      // buffer arrives one buffer's time after construction, as a card's would.
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  buffers * buffer_seconds_));
      next_buffer(interleaved);
      sink_({.interleaved = interleaved, .arrived = now_seconds(), .host_delay = 0, .overflowed = false});
    }
  }

  void next_buffer(std::vector<std::int16_t>& interleaved) {
    // ended_ keeps the file from being read again once next reports its end, so from then on every
    // buffer is silence.
    if (ended_ || !audio_.next(mono_)) {
      ended_ = true;
      std::fill(mono_.begin(), mono_.end(), std::int16_t{0});
    }
    for (std::size_t frame = 0; frame < mono_.size(); ++frame) {
      std::fill_n(interleaved.begin() + static_cast<std::ptrdiff_t>(frame * channels_), channels_, mono_[frame]);
    }
  }

  AudioFileBlocks audio_;
  std::size_t channels_;
  std::chrono::duration<double> buffer_seconds_;
  std::vector<std::int16_t> mono_;
  CaptureSink sink_;
  bool ended_ = false;
  std::atomic<bool> stopping_{false};
  std::thread player_;  // last: it starts once everything it uses is there
};

class NoOutput final : public OutputStream {
 public:
  void write(std::span<const std::int16_t>) override {}
};

class RecordedAudioSystem final : public AudioSystem {
 public:
  explicit RecordedAudioSystem(std::filesystem::path file) : file_(std::move(file)) {
    AudioFileBlocks check(file_, AudioChannel::mono);  // fails now rather than at the first page
  }
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return {{"recording", 1, 1}}; }
  std::unique_ptr<InputStream> open_input(int, int channels, int rate, int frames, CaptureSink sink) override {
    return std::make_unique<RecordedInput>(file_, channels, rate, frames, std::move(sink));
  }
  std::unique_ptr<OutputStream> open_output(int, int, int, int) override { return std::make_unique<NoOutput>(); }

 private:
  std::filesystem::path file_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioSystem> make_recorded_audio_system(const std::filesystem::path& file) {
  return std::make_unique<RecordedAudioSystem>(file);
}

}  // namespace korvane
