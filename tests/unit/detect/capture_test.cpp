/*
 * Checks Capture against RampAudio, a fake audio system whose buffers hold a running count, so
 * each test can see which samples and which stamp land in the CaptureTimeline. A test opens a
 * stream with open_stream, pushes buffers through the sink the capture handed to open_input, and
 * reads the resulting blocks back by sequence with no wait. Covered are a block's stamp (arrival
 * less the host's delay, then counted on one block at a time), reopening when a channel setting
 * changes the channel count, the problem text, the overflow count across streams, and which
 * samples block_channel picks.
 */
#include "detect/capture.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "detect/estimator.hpp"
#include "fake_audio.hpp"

namespace korvane {
namespace {

// Hands the capture's sink buffers of a counting ramp, so every sample says
// where it came from, each with the host's delay and lost-audio flag the
// test chooses.
class RampAudio final : public AudioSystem {
 public:
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  std::vector<AudioDeviceInfo> list_devices() override { return {}; }
  std::unique_ptr<InputStream> open_input(int device, int channels, int rate, int frames, CaptureSink sink) override {
    // Any other rate or frame count fails the open, so every test also checks that Capture asks
    // for RATE and CHUNK.
    if (rate != RATE || frames != CHUNK) throw AudioError("unexpected format");
    opened.emplace_back(device, channels);
    sink_ = std::move(sink);
    channels_ = channels;
    return std::make_unique<test_support::FakeInput>(problem);
  }
  std::unique_ptr<OutputStream> open_output(int, int, int, int) override {
    throw AudioError("the capture plays nothing");
  }

  void deliver(double arrived, double host_delay = 0, bool overflowed = false) {
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(CHUNK * channels_));
    // Values count up from 0 across buffers and wrap at 30000, so in the first buffer sample i
    // holds i.
    for (auto& sample : buffer) sample = static_cast<std::int16_t>(next_++ % 30000);
    sink_({.interleaved = buffer, .arrived = arrived, .host_delay = host_delay, .overflowed = overflowed});
  }

  std::vector<std::pair<int, int>> opened;  // device and channels of each input
  // The problem test changes this after the stream is open and expects Capture to report the new
  // text.
  std::string problem;

 private:
  CaptureSink sink_;
  int channels_ = 1;
  int next_ = 0;
  bool open_ = false;
};

// Members are built in declaration order, so audio and timeline exist before capture is given
// them.
struct CaptureTest : ::testing::Test {
  RampAudio audio;
  CaptureTimeline timeline{RATE, CHUNK};
  Capture capture{audio, timeline};

  TimelineBlock block(std::uint64_t sequence) const {
    TimelineBlock read;
    // With a zero wait the block must already be in the timeline, or the expectation fails and an
    // empty block comes back.
    EXPECT_EQ(timeline.read(sequence, std::chrono::milliseconds(0), read).outcome, TimelineRead::block);
    return read;
  }
};

// The second buffer arrives 0.2 s after the first with the same 0.25 s delay, which alone would
// give 1000.45, yet its end is taken as 1000.25 plus one block of CHUNK frames at RATE.
TEST_F(CaptureTest, EveryBufferGoesIntoTheTimelineStampedWithWhenItWasOnTheAir) {
  capture.open_stream(3, AudioChannel::mono);
  EXPECT_TRUE(audio.is_open());
  audio.deliver(1000.5, 0.25);
  audio.deliver(1000.7, 0.25);
  const TimelineBlock first = block(0);
  EXPECT_EQ(first.channels, 1);
  ASSERT_EQ(first.samples.size(), static_cast<std::size_t>(CHUNK));
  EXPECT_EQ(first.samples[1], 1);
  EXPECT_DOUBLE_EQ(first.captured_end, 1000.25) << "arrived less the host's delay";
  EXPECT_NEAR(block(1).captured_end, 1000.25 + static_cast<double>(CHUNK) / RATE, 1e-9)
      << "counted on from the block before";
}

TEST_F(CaptureTest, TheStreamHasTheChannelsOfTheSettingAndFollowsItsChanges) {
  capture.open_stream(2, AudioChannel::left);
  EXPECT_EQ(capture.channels(), 2);
  audio.deliver(1);
  EXPECT_EQ(block(0).samples.size(), 2u * CHUNK);
  capture.follow_channel_setting(AudioChannel::right);  // the same count: kept
  // Mono needs one channel, so the stream is reopened on device 2 and later blocks carry one
  // channel.
  capture.follow_channel_setting(AudioChannel::mono);
  EXPECT_EQ(capture.channels(), 1);
  audio.deliver(2);
  EXPECT_EQ(block(1).channels, 1);
  EXPECT_EQ(audio.opened, (std::vector<std::pair<int, int>>{{2, 2}, {2, 1}})) << "reopened on its own device";
}

TEST_F(CaptureTest, AClosedCaptureSaysSoAndAnOpenOneTellsTheStreamsProblem) {
  EXPECT_EQ(capture.problem(), "no capture stream is open");
  capture.open_stream(0, AudioChannel::mono);
  EXPECT_EQ(capture.problem(), "");
  audio.problem = "the capture stream stopped";
  EXPECT_EQ(capture.problem(), "the capture stream stopped");
  capture.close_stream();
  EXPECT_EQ(capture.channels(), 0);
  EXPECT_EQ(capture.problem(), "no capture stream is open");
}

// A new stream times its blocks afresh, and the run's count of buffers that
// came after lost audio goes on through every stream.
TEST_F(CaptureTest, OverflowsAddUpOverEveryStreamAndANewStreamIsTimedAfresh) {
  capture.open_stream(0, AudioChannel::mono);
  // Each buffer flagged as following lost audio adds one to overflowed_reads.
  audio.deliver(100, 0, true);
  audio.deliver(100.2, 0, true);
  EXPECT_EQ(capture.overflowed_reads(), 2u);
  // The new stream on device 1 gets its own timing, but the timeline keeps numbering, so its first
  // block is sequence 2, stamped 500 from its own arrival rather than counted on from 100.2.
  capture.open_stream(1, AudioChannel::mono);
  audio.deliver(500);
  EXPECT_DOUBLE_EQ(block(2).captured_end, 500) << "not counted on from the other stream";
  audio.deliver(500.2, 0, true);
  EXPECT_EQ(capture.overflowed_reads(), 3u);
}

TEST(BlockChannel, OneChannelOfWhatABlockHolds) {
  const TimelineBlock stereo{.sequence = 0, .captured_end = 0, .seconds = 0, .channels = 2, .samples = {1, 2, 3, 4}};
  const TimelineBlock mono{.sequence = 0, .captured_end = 0, .seconds = 0, .channels = 1, .samples = {5, 6}};
  // From stereo, left takes the even interleaved samples, right the odd, and mono the left ones; a
  // one-channel block comes back whole whichever channel is named.
  const std::tuple<const TimelineBlock*, const char*, std::vector<std::int16_t>> cases[] = {
      {&stereo, "left", {1, 3}}, {&stereo, "right", {2, 4}}, {&stereo, "mono", {1, 3}},
      {&mono, "mono", {5, 6}},   {&mono, "right", {5, 6}},
  };
  for (const auto& [block, channel, samples] : cases)
    EXPECT_EQ(block_channel(*block, audio_channel_named(channel)), samples) << channel;
}

}  // namespace
}  // namespace korvane
