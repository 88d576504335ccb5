#include "detect/capture.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {
namespace {

// Delivers a counting ramp, so every sample says where it came from. An
// overflowing one reports each of its reads as late, as a busy machine's
// stream would.
class RampInput final : public InputStream {
 public:
  RampInput(int& reads, bool overflowing) : reads_(reads), overflowing_(overflowing) {}
  void read(std::span<std::int16_t> interleaved) override {
    ++reads_;
    ++own_reads_;
    for (auto& sample : interleaved) sample = static_cast<std::int16_t>(next_++ % 30000);
  }
  std::uint64_t overflowed_reads() const override { return overflowing_ ? own_reads_ : 0; }

 private:
  int& reads_;
  bool overflowing_;
  std::uint64_t own_reads_ = 0;
  int next_ = 0;
};

class RampAudio final : public AudioSystem {
 public:
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return {}; }
  std::unique_ptr<InputStream> open_input(int, int channels, int rate, int frames) override {
    if (rate != RATE || frames != CHUNK) throw AudioError("unexpected format");
    opened_channels = channels;
    return std::make_unique<RampInput>(reads, overflowing);
  }
  std::unique_ptr<RecordStream> open_record_stream(int, int, int, int, int) override {
    throw AudioError("capture tests open no record stream");
  }
  int reads = 0;
  int opened_channels = 0;
  bool overflowing = false;

 private:
  bool open_ = false;
};

TEST(Capture, ReadsWholeBuffersAndSplitsTheChosenChannel) {
  struct Case {
    const char* stream_channel;
    const char* read_channel;
    double seconds;
    int channels, buffers;
    std::size_t samples;
    std::int16_t first, second;
  };
  const Case cases[] = {
      {"mono", "mono", 0.2, 1, 1, 2048, 0, 1},
      {"left", "left", 0.2, 2, 1, 2048, 0, 2},
      {"right", "right", 0.2, 2, 1, 2048, 1, 3},
      {"left", "mono", 0.2, 1, 1, 2048, 0, 1},  // a changed channel setting reopens the stream
      {"mono", "right", 0.2, 2, 1, 2048, 1, 3},
      {"mono", "mono", 1.0, 1, 5, 5 * 2048, 0, 1},
      {"mono", "mono", 0.1, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RampAudio audio;
    Capture capture(audio);
    capture.open_stream(0, c.stream_channel);
    const auto samples = capture.record(c.seconds, c.read_channel);
    EXPECT_TRUE(audio.is_open());
    EXPECT_EQ(audio.opened_channels, c.channels) << c.stream_channel;
    EXPECT_EQ(audio.reads, c.buffers) << c.seconds;
    ASSERT_EQ(samples.size(), c.samples) << c.stream_channel << " read as " << c.read_channel;
    if (samples.size() >= 2) {
      EXPECT_EQ(samples[0], c.first);
      EXPECT_EQ(samples[1], c.second);
    }
  }
}

TEST(Capture, ReadingWithoutAStreamFails) {
  RampAudio audio;
  Capture capture(audio);
  EXPECT_THROW(capture.record(0.2), AudioError);
  capture.open_stream(0, "mono");
  capture.close_stream();
  EXPECT_THROW(capture.record(0.2), AudioError);
}

// Each stream counts its own overflowed reads from zero; the capture's
// count is the run's, through device switches, channel changes and a close.
TEST(Capture, OverflowedReadsAddUpOverEveryStreamOfTheRun) {
  RampAudio audio;
  audio.overflowing = true;
  Capture capture(audio);
  capture.open_stream(0, "mono");
  EXPECT_EQ(capture.overflowed_reads(), 0u);
  for (std::uint64_t block = 1; block <= 3; ++block) {
    capture.record(0.2);
    EXPECT_EQ(capture.overflowed_reads(), block);
  }
  capture.open_stream(1, "mono");  // a device switch: a new stream counting from 0
  capture.record(0.2);
  EXPECT_EQ(capture.overflowed_reads(), 4u);
  capture.record(0.2, "left");     // a channel change reopens the stream within the read
  capture.record(0.2, "left");
  EXPECT_EQ(capture.overflowed_reads(), 6u);
  capture.close_stream();
  EXPECT_EQ(capture.overflowed_reads(), 6u);
}

}  // namespace
}  // namespace korvane
