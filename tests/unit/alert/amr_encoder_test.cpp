/*
 * Tests encode_amr, which turns a sound file of any rate and channel count into an AMR storage
 * file of 10.2 kbit/s frames. Each tone case writes a source through test_support, encodes it and
 * checks the bytes frame by frame with mr102_frames. It then decodes the result with ffmpeg and
 * measures the pitch with frequency_of. The other cases check that an existing target is never
 * replaced and that an unreadable source throws Failure, naming the source and the reason, with
 * nothing left behind.
 */
#include "alert/amr_encoder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/process.hpp"
#include "detect/signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view HEADER = "#!AMR\n";
constexpr unsigned char MR102_FRAME_HEADER = (6 << 3) | 0x04;  // mode 6, quality bit set
constexpr std::size_t MR102_FRAME_BYTES = 27;                   // header byte and 26 of speech

// The frames of an AMR storage file, each checked to be a 10.2 kbit/s one.
std::size_t mr102_frames(const std::string& bytes) {
  EXPECT_EQ(bytes.substr(0, HEADER.size()), HEADER);
  const std::size_t body = bytes.size() - HEADER.size();
  EXPECT_EQ(body % MR102_FRAME_BYTES, 0u) << bytes.size();
  // Steps from frame start to frame start, so only each frame's first byte, its header, is
  // compared; a body holding other modes or misaligned frames shows up here.
  for (std::size_t at = HEADER.size(); at < bytes.size(); at += MR102_FRAME_BYTES) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[at]), MR102_FRAME_HEADER) << "frame at byte " << at;
  }
  return body / MR102_FRAME_BYTES;
}

// The AMR file as another decoder hears it: 8000 Hz samples.
std::vector<std::int16_t> decode_with_ffmpeg(const fs::path& amr) {
  // Writes the decoded WAV beside the AMR file, so page.amr gives page.decoded.wav inside the
  // test's temporary folder.
  const fs::path wav = fs::path(amr).replace_extension(".decoded.wav");
  // -nostdin keeps ffmpeg from reading the test's standard input, and -y lets it replace a decoded
  // file left there earlier.
  EXPECT_EQ(run_and_wait({"ffmpeg", "-nostdin", "-y", "-i", amr.string(), "-f", "wav", wav.string()}), 0);
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// Frequency from rising zero crossings, away from the codec's start-up and
// the padded end.
double frequency_of(const std::vector<std::int16_t>& samples, double rate, double margin_seconds) {
  // At 8000 Hz with 0.1 s the margin is 800 samples at each end.
  const auto margin = static_cast<std::size_t>(margin_seconds * rate);
  // Too short a signal gives 0, which also keeps the unsigned window length below from wrapping
  // round.
  if (samples.size() <= 2 * margin + 1) return 0;
  std::size_t rising = 0;
  for (std::size_t n = margin + 1; n < samples.size() - margin; ++n) {
    if (samples[n - 1] < 0 && samples[n] >= 0) ++rising;
  }
  // Rising crossings per sample, times the rate: a 2.0 s tone decoded to 16000 samples leaves a
  // window of 16000 - 1601 = 14399 samples, where about 1800 crossings give about 1000 Hz.
  return static_cast<double>(rising) * rate / static_cast<double>(samples.size() - 2 * margin - 1);
}

TEST(EncodeAmr, ToneKeepsItsDurationAndFrequencyAtAnyRateAndChannelCount) {
  // The frame count is the duration at 8000 Hz over 160 samples a frame, rounded up: 2.0 s gives
  // 16000 samples and 100 frames, 0.5 s gives 4000 samples and 25 frames.
  const struct {
    int rate;
    int channels;
    double hz;
    double seconds;
    std::size_t frames;  // 20 ms each, the last one padded
  } cases[] = {
      {11025, 1, 1000, 2.0, 100},  // the recording's own form
      {44100, 2, 700, 1.01, 51},   // 8080 samples at 8000 Hz: one frame padded
      {8000, 1, 1500, 0.5, 25},    // already at the AMR rate
      {22050, 3, 440, 1.0, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    test_support::TempDir dir;
    const fs::path wav = dir / "page.wav";
    const fs::path amr = dir / "page.amr";
    test_support::Signal tone(c.rate);
    tone.tone(c.hz, c.seconds);
    // Every channel carries the same tone, so however the encoder brings them to one channel, the
    // pitch should survive.
    test_support::write_sound_file(wav, std::vector<test_support::Signal>(static_cast<std::size_t>(c.channels), tone));

    ASSERT_TRUE(encode_amr(wav, amr));
    EXPECT_EQ(mr102_frames(test_support::read_file(amr)), c.frames);
    // Only the source and the output remain, so the encoder leaves no temporary file in the
    // folder.
    EXPECT_EQ(test_support::listing(dir.path()), (std::vector<std::string>{"page.amr", "page.wav"}));

    const std::vector<std::int16_t> decoded = decode_with_ffmpeg(amr);
    // The decoded length is whole frames only: 100 frames give 16000 samples.
    EXPECT_EQ(decoded.size(), c.frames * 160);
    // The 0.1 s margins skip codec start-up and the padded end; the 2 % tolerance allows 980 to
    // 1020 Hz for a 1000 Hz tone.
    EXPECT_NEAR(frequency_of(decoded, 8000, 0.1), c.hz, c.hz * 0.02);
  }
}

TEST(EncodeAmr, AWavFileWithoutAudioGivesTheHeaderAlone) {
  test_support::TempDir dir;
  // A Signal with no tone() call writes a WAV file of zero samples.
  test_support::write_sound_file(dir / "empty.wav", {test_support::Signal(11025)});
  ASSERT_TRUE(encode_amr(dir / "empty.wav", dir / "empty.amr"));
  // Zero frames, so the file is exactly the header.
  EXPECT_EQ(test_support::read_file(dir / "empty.amr"), HEADER);
}

TEST(EncodeAmr, NeverWritesOverAnExistingFile) {
  test_support::TempDir dir;
  test_support::Signal tone(11025);
  tone.tone(1000, 0.5);
  test_support::write_sound_file(dir / "page.wav", {tone});
  test_support::write_file(dir / "page.amr", "kept");
  // An existing target gives false rather than an exception, and both its content and the folder
  // stay as they were.
  EXPECT_FALSE(encode_amr(dir / "page.wav", dir / "page.amr"));
  EXPECT_EQ(test_support::read_file(dir / "page.amr"), "kept");
  EXPECT_EQ(test_support::listing(dir.path()), (std::vector<std::string>{"page.amr", "page.wav"}));
}

TEST(EncodeAmr, AnUnreadableSourceFailsWithItsNameAndReasonAndLeavesNoFile) {
  test_support::TempDir dir;
  // Three sources fail in different ways: a path that does not exist, text that libsndfile cannot
  // recognise, and a directory.
  test_support::write_file(dir / "text.wav", "this is not audio");
  fs::create_directory(dir / "folder.wav");
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"missing.wav", "No such file or directory"},
      {"text.wav", "Format not recognised"},
      {"folder.wav", "Is a directory"},
  };
  for (const auto& c : cases) {
    const fs::path wav = dir / c.name;
    try {
      encode_amr(wav, dir / "page.amr");
      // Reached only when encode_amr returned instead of throwing.
      ADD_FAILURE() << c.name << " was encoded";
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      // The message carries the source path and then, after a colon, the reason.
      EXPECT_NE(message.find("cannot encode AMR from " + wav.string() + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
  // missing.wav was never made, and no page.amr remains after any of the failures.
  EXPECT_EQ(test_support::listing(dir.path()), (std::vector<std::string>{"folder.wav", "text.wav"}));
}

}  // namespace
}  // namespace korvane
