#include "alert/mp3_encoder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alert/recording.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"
#include "detect/signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr sf_count_t MP3_FRAME_SAMPLES = 576;  // MPEG-2.5 layer III at 11025 Hz

TEST(Mp3BitrateSetting, NamesAWholeNumberOfKbitPerSecondInFfmpegsForm) {
  const struct {
    const char* setting;
    std::optional<int> kbps;
  } cases[] = {
      {"16k", 16},   {"16K", 16},      {"32000", 32},  {"64k", 64},       {"1M", 1000},   {"8000", 8},
      {"10.2k", {}}, {"16500", {}},    {"abc", {}},    {"", {}},          {"16 k", {}},   {" 16k", {}},
      {"-16k", {}},  {"+16k", {}},     {"0", {}},      {"0k", {}},        {"16kb", {}},   {"16G", {}},
      {"16*1000", {}}, {"99999999999999999999k", {}}, {"9999999999999k", {}}, {"k", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mp3_bitrate_kbps(c.setting), c.kbps) << c.setting;
}

// What a player finds in an MP3 file: libsndfile decodes it with libmpg123,
// which takes the encoder's delay and padding from the "Info" frame.
struct DecodedMp3 {
  int rate = 0;
  int channels = 0;
  int bitrate_mode = -1;
  std::vector<std::int16_t> samples;
};

DecodedMp3 decode(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (sound == nullptr) {
    ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
    return {};
  }
  DecodedMp3 decoded{info.samplerate, info.channels, sf_command(sound, SFC_GET_BITRATE_MODE, nullptr, 0),
                     std::vector<std::int16_t>(static_cast<std::size_t>(info.frames * info.channels))};
  decoded.samples.resize(static_cast<std::size_t>(sf_read_short(sound, decoded.samples.data(), info.frames)));
  sf_close(sound);
  return decoded;
}

// The MPEG frame header at `at`: whether it is MPEG-2.5 layer III mono at
// 11025 Hz, its bit rate and its size, and whether the frame is an "Info"
// frame with a LAME extension (after 4 bytes of header and 9 of side
// information: "Info", 116 bytes, "LAME").
struct Frame {
  bool mpeg_2_5_mono_11025_hz = false;
  int kbps = 0;
  std::size_t size = 0;
  bool info = false;
};

Frame frame_at(std::string_view bytes, std::size_t at) {
  constexpr int KBPS[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};  // MPEG-2 and 2.5
  if (bytes.size() < at + 4 || static_cast<unsigned char>(bytes[at]) != 0xff) return {};
  const auto header = [&](std::size_t offset) { return static_cast<unsigned char>(bytes[at + offset]); };
  const int kbps = KBPS[header(2) >> 4];
  return {(header(1) & 0xfe) == 0xe2 && (header(2) & 0x0c) == 0 && (header(3) >> 6) == 3, kbps,
          static_cast<std::size_t>(72000 * kbps / 11025) + ((header(2) >> 1) & 1),
          bytes.substr(at + 13, 4) == "Info" && bytes.substr(at + 13 + 120, 4) == "LAME"};
}

// The samples ffmpeg decodes from a file: it honours the delay and padding
// of an Info frame only when its encoder is named "LAME" (or ffmpeg).
sf_count_t ffmpeg_decoded_samples(const fs::path& mp3) {
  const fs::path wav = mp3.string() + ".wav";
  if (run_and_wait({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp3.string(), wav.string()}) != 0) return -1;
  SF_INFO info{};
  SNDFILE* sound = sf_open(wav.c_str(), SFM_READ, &info);
  if (sound == nullptr) return -1;
  sf_close(sound);
  return info.frames;
}

// Zero crossings per second / 2: the frequency of a sine.
double zero_crossing_hz(std::span<const std::int16_t> samples) {
  int crossings = 0;
  for (std::size_t n = 1; n < samples.size(); ++n) crossings += (samples[n - 1] < 0) != (samples[n] < 0);
  return crossings / 2.0 / (static_cast<double>(samples.size()) / RATE);
}

// Encoded as the recording loop feeds it: buffers of 1024 samples, the last
// one shorter.
std::string encode(int kbps, const std::vector<std::int16_t>& recording) {
  Mp3Encoder encoder(kbps);
  for (std::size_t at = 0; at < recording.size(); at += RECORD_BUFFER_FRAMES) {
    const std::size_t count = std::min<std::size_t>(RECORD_BUFFER_FRAMES, recording.size() - at);
    encoder.add(std::span(recording).subspan(at, count));
  }
  return encoder.finish();
}

TEST(Mp3Encoder, EveryServedBitRateGivesAConstantRateFileOfTheRecordingsLength) {
  test_support::TempDir dir;
  test_support::Signal recording;
  recording.tone(700, 3.3).silence(0.2);  // 38612 samples, not whole buffers nor frames
  const std::vector<std::int16_t> samples = recording.pcm();
  for (const int kbps : {8, 16, 24, 32, 40, 48, 56, 64}) {
    SCOPED_TRACE(kbps);
    const std::string bytes = encode(kbps, samples);
    const fs::path mp3 = dir / (std::to_string(kbps) + ".mp3");
    test_support::write_file(mp3, bytes);

    const Frame info = frame_at(bytes, 0);
    EXPECT_TRUE(info.mpeg_2_5_mono_11025_hz);
    EXPECT_TRUE(info.info) << "the Info frame opens the file";
    EXPECT_GE(info.kbps, std::max(kbps, 32)) << "a frame large enough to hold it";
    const Frame audio = frame_at(bytes, info.size);
    EXPECT_TRUE(audio.mpeg_2_5_mono_11025_hz);
    EXPECT_EQ(audio.kbps, kbps);
    const DecodedMp3 decoded = decode(mp3);
    EXPECT_EQ(decoded.rate, RATE);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.bitrate_mode, SF_BITRATE_MODE_CONSTANT);
    EXPECT_NEAR(static_cast<double>(decoded.samples.size()), static_cast<double>(samples.size()),
                MP3_FRAME_SAMPLES);
    EXPECT_NEAR(static_cast<double>(ffmpeg_decoded_samples(mp3)), static_cast<double>(samples.size()),
                MP3_FRAME_SAMPLES);
    const auto tone = std::span(decoded.samples).first(std::min<std::size_t>(decoded.samples.size(), 3 * RATE));
    EXPECT_NEAR(zero_crossing_hz(tone), 700, 10) << "the recording's own audio";
  }
}

TEST(Mp3Encoder, ARecordingWithoutAudioStillEndsInAFile) {
  test_support::TempDir dir;
  const fs::path mp3 = dir / "empty.mp3";
  test_support::write_file(mp3, encode(16, {}));
  EXPECT_LE(decode(mp3).samples.size(), static_cast<std::size_t>(MP3_FRAME_SAMPLES));
}

// libmp3lame would encode these at the nearest rate it has; ffmpeg is left
// to make those files as it always has.
TEST(Mp3Encoder, RefusesABitRateThatMpegAudioAt11025HzLacks) {
  for (const int kbps : {0, 4, 12, 72, 80, 128, 320, 1000}) {
    EXPECT_THROW(Mp3Encoder{kbps}, Failure) << kbps;
  }
}

}  // namespace
}  // namespace korvane
