#include "detect/audio_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "detect/estimator.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::Signal;
using test_support::write_sound_file;

using Frames = std::vector<std::vector<std::int16_t>>;  // one sample per channel in each

// The frames in a file of `format` at 11025 Hz: as they are for integer
// formats, as their float value (full scale 1.0) for float formats.
void write_frames(const std::filesystem::path& path, const Frames& frames, int format) {
  SF_INFO info{};
  info.samplerate = RATE;
  info.channels = static_cast<int>(frames.front().size());
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<std::int16_t> interleaved;
  for (const auto& frame : frames) interleaved.insert(interleaved.end(), frame.begin(), frame.end());
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> floats;
    for (const std::int16_t sample : interleaved) floats.push_back(static_cast<float>(sample) / 32768.0f);
    sf_writef_float(file, floats.data(), static_cast<sf_count_t>(frames.size()));
  } else {
    sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(frames.size()));
  }
  sf_close(file);
}

std::vector<std::int16_t> read_all(const std::filesystem::path& path, AudioChannel channel, std::size_t length) {
  AudioFileBlocks audio(path, channel);
  std::vector<std::int16_t> samples(length);
  EXPECT_TRUE(audio.next(samples)) << path;
  return samples;
}

// 16-bit and 8-bit files are read as whole samples, without the float
// conversion float files go through; what comes out is the same either way,
// the mono average rounded to the nearest, halves away from zero.
TEST(AudioFile, WholeSamplesReadAsTheSameSamplesStoredAsFloats) {
  struct Case {
    const char* what;
    Frames frames;
    std::vector<std::int16_t> left, right, mono;
  };
  const Case cases[] = {
      {"stereo, 16 bits",
       {{3, 4}, {-3, -4}, {-1, 0}, {1, 0}, {32767, 32767}, {-32768, -32768}, {-32768, 32767}, {100, -101}},
       {3, -3, -1, 1, 32767, -32768, -32768, 100},
       {4, -4, 0, 0, 32767, -32768, 32767, -101},
       {4, -4, -1, 1, 32767, -32768, -1, -1}},
      {"three channels, 16 bits",
       {{1, 1, 2}, {-1, -1, -2}, {1, 2, 2}, {-1, -2, -2}, {0, 0, 1}, {7, 7, 7}},
       {1, -1, 1, -1, 0, 7},
       {1, -1, 2, -2, 0, 7},
       {1, -1, 2, -2, 0, 7}},
      {"one channel, 16 bits", {{5}, {-32768}, {32767}, {0}}, {5, -32768, 32767, 0}, {5, -32768, 32767, 0},
       {5, -32768, 32767, 0}},
  };
  const int whole_formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
  test_support::TempDir dir;
  for (const Case& c : cases) {
    write_frames(dir / "floats.wav", c.frames, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const int format : whole_formats) {
      write_frames(dir / "whole.audio", c.frames, format);
      for (const auto& [channel, expected] : {std::pair{AudioChannel::left, c.left},
                                              std::pair{AudioChannel::right, c.right},
                                              std::pair{AudioChannel::mono, c.mono}}) {
        const std::string what = std::string(c.what) + ", channel " + std::to_string(static_cast<int>(channel));
        EXPECT_EQ(read_all(dir / "whole.audio", channel, c.frames.size()), expected) << what << ", format " << format;
        EXPECT_EQ(read_all(dir / "floats.wav", channel, c.frames.size()), expected) << what << ", as floats";
      }
    }
  }
}

TEST(AudioFile, EightBitSamplesReadAtFullScaleAsTheirFloatsDo) {
  // Multiples of 256, which 8 bits hold; the mono of three is a third.
  const Frames frames = {{768, 1024, -256}, {-32768, -32768, 32512}, {256, 512, 512}};
  const std::vector<std::int16_t> mono = {512, -11008, 427};
  test_support::TempDir dir;
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
    write_frames(dir / "eight.audio", frames, format);
    EXPECT_EQ(read_all(dir / "eight.audio", AudioChannel::left, 3), (std::vector<std::int16_t>{768, -32768, 256}))
        << format;
    EXPECT_EQ(read_all(dir / "eight.audio", AudioChannel::right, 3), (std::vector<std::int16_t>{1024, -32768, 512}))
        << format;
    EXPECT_EQ(read_all(dir / "eight.audio", AudioChannel::mono, 3), mono) << format;
  }
}

// A stereo recording at a sound card's rate in the sample formats files
// come in: each channel converted to 11025 Hz keeps its own tone and level,
// and the mono mix is the average of the two.
TEST(AudioFile, AStereoFileAt44100HzGivesEachChannelAndTheirAverage) {
  constexpr int FILE_RATE = 44100;
  const double seconds = 2.0;
  const std::size_t length = 8 * CHUNK;  // 1.5 s at 11025 Hz
  struct Case {
    int format;
    double tolerance;  // of a converted sample against the tone written
  };
  const Case cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 260},  // steps of 256
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    write_sound_file(dir / "stereo.wav",
                     {Signal(FILE_RATE).tone(600, seconds, 8000), Signal(FILE_RATE).tone(1500, seconds, 4000)}, c.format);
    const auto left = read_all(dir / "stereo.wav", AudioChannel::left, length);
    const auto right = read_all(dir / "stereo.wav", AudioChannel::right, length);
    const auto mono = read_all(dir / "stereo.wav", AudioChannel::mono, length);
    // The tones as they would be written at 11025 Hz, sample for sample.
    const auto left_tone = Signal().tone(600, seconds, 8000).pcm();
    const auto right_tone = Signal().tone(1500, seconds, 4000).pcm();
    double worst_left = 0, worst_right = 0, worst_mono = 0;
    // From 6 ms on: the converter's filter rings where the tones start.
    for (std::size_t n = 64; n < length; ++n) {
      worst_left = std::max(worst_left, std::abs(double(left[n]) - left_tone[n]));
      worst_right = std::max(worst_right, std::abs(double(right[n]) - right_tone[n]));
      worst_mono = std::max(worst_mono, std::abs(double(mono[n]) - (double(left[n]) + right[n]) / 2));
    }
    EXPECT_LE(worst_left, c.tolerance) << "left, format " << c.format;
    EXPECT_LE(worst_right, c.tolerance) << "right, format " << c.format;
    EXPECT_LE(worst_mono, c.tolerance / 2 + 1) << "mono, format " << c.format;
  }
}

// At a rate that is converted, a float file's NaN is still silence and
// anything beyond full scale still clips: the converter's filters neither
// spread a NaN or an infinity nor wrap an overshoot around.
TEST(AudioFile, AFloatFileAtAnotherRateHoldingNanOrInfinityReadsAsSilenceAndClipping) {
  struct Case {
    float stored;
    std::int16_t heard;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.5f, 16384}, {nan, 0}, {-0.25f, -8192}, {inf, 32767}, {0, 0}, {-inf, -32768}, {1.5f, 32767}, {-1.5f, -32768},
  };
  test_support::TempDir dir;
  for (const int rate : {22050, 48000}) {
    // Each value for as long as a block of 11025 Hz samples lasts.
    const auto frames_per_block = static_cast<std::size_t>(std::ceil(double(CHUNK) * rate / RATE));
    std::vector<float> samples;
    for (const Case& c : cases) samples.insert(samples.end(), frames_per_block, c.stored);
    test_support::write_float_file(dir / "odd.wav", samples, rate);

    AudioFileBlocks audio(dir / "odd.wav", AudioChannel::mono);
    std::vector<std::int16_t> block(CHUNK);
    for (const Case& c : cases) {
      ASSERT_TRUE(audio.next(block)) << rate;
      // The middle half, away from the converter's ringing at each step.
      const std::vector<std::int16_t> middle(block.begin() + CHUNK / 4, block.end() - CHUNK / 4);
      EXPECT_EQ(middle, std::vector<std::int16_t>(CHUNK / 2, c.heard)) << rate << " Hz, stored " << c.stored;
    }
  }
}

}  // namespace
}  // namespace korvane
