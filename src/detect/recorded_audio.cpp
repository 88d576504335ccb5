#include "detect/recorded_audio.hpp"

#include <algorithm>
#include <vector>

#include "core/errors.hpp"
#include "detect/audio_file.hpp"

namespace korvane {

namespace {

class RecordedStream final : public RecordStream {
 public:
  explicit RecordedStream(const std::filesystem::path& file, int channels)
      : audio_(file, AudioChannel::mono), channels_(static_cast<std::size_t>(channels)) {}

  void read(std::span<std::int16_t> interleaved) override {
    mono_.resize(interleaved.size() / channels_);
    if (ended_ || !audio_.next(mono_)) {
      ended_ = true;
      std::fill(mono_.begin(), mono_.end(), std::int16_t{0});
    }
    for (std::size_t frame = 0; frame < mono_.size(); ++frame) {
      std::fill_n(interleaved.begin() + static_cast<std::ptrdiff_t>(frame * channels_), channels_, mono_[frame]);
    }
  }
  std::uint64_t overflowed_reads() const override { return 0; }  // a file never runs ahead of its reader
  void write(std::span<const std::int16_t>) override {}
  void stop() override {}
  void start() override {}

 private:
  AudioFileBlocks audio_;
  std::size_t channels_;
  std::vector<std::int16_t> mono_;
  bool ended_ = false;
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
  std::unique_ptr<InputStream> open_input(int, int, int, int) override {
    throw AudioError("a recording feeds alert recordings only, not the detection loop");
  }
  std::unique_ptr<RecordStream> open_record_stream(int, int, int channels, int, int) override {
    return std::make_unique<RecordedStream>(file_, channels);
  }

 private:
  std::filesystem::path file_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioSystem> make_recorded_audio_system(const std::filesystem::path& file) {
  return std::make_unique<RecordedAudioSystem>(file);
}

}  // namespace korvane
