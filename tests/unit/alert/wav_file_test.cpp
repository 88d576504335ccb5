/*
 * Checks write_wav by reading its output back with libsndfile: the format, rate and channel count
 * it writes, that writing over an older and longer file leaves none of that file behind, that zero
 * samples still give a file libsndfile opens, and that each failure comes as a Failure whose
 * message names the path and the system's reason.
 */
#include "alert/wav_file.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// What libsndfile reports about a written file, plus its samples as 16-bit values.
struct ReadBack {
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

ReadBack read_back(const fs::path& path) {
  ReadBack result;
  // sf_strerror with a null handle gives the error of the last failed open, so a file write_wav
  // did not produce shows up here as a runtime_error.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  // Sized by frames, which equals the sample count only for a one-channel file, as every file
  // these tests write is.
  result.samples.resize(static_cast<std::size_t>(result.info.frames));
  sf_read_short(file, result.samples.data(), result.info.frames);
  sf_close(file);
  return result;
}

TEST(WriteWav, WritesSixteenBitMonoAt11025HzAndReplacesAnOlderFile) {
  test_support::TempDir dir;
  const fs::path path = dir / "Engine_5_2023_12_14_14_03_27.wav";
  // Both ends of the 16-bit range are included, so a write that clipped or lost the sign would not
  // read back equal.
  const std::vector<std::int16_t> first{0, 1, -1, 32767, -32768, 1234, -4321};
  write_wav(path, first);
  ReadBack wav = read_back(path);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_EQ(wav.info.samplerate, 11025);
  EXPECT_EQ(wav.samples, first);

  const std::vector<std::int16_t> shorter{42, -42};
  write_wav(path, shorter);
  EXPECT_EQ(read_back(path).samples, shorter);
  EXPECT_EQ(fs::file_size(path), 44u + 2 * shorter.size());  // no tail of the older file
}

TEST(WriteWav, NoSamplesGiveAValidEmptyWavFile) {
  test_support::TempDir dir;
  const fs::path path = dir / "empty.wav";
  write_wav(path, {});
  const ReadBack wav = read_back(path);
  EXPECT_EQ(wav.info.frames, 0);
  EXPECT_EQ(wav.info.samplerate, 11025);
  EXPECT_EQ(wav.info.channels, 1);
}

TEST(WriteWav, FailureNamesThePathAndTheReason) {
  test_support::TempDir dir;
  fs::create_directory(dir / "folder.wav");
  const std::vector<std::int16_t> samples(11025, 100);
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir / "missing" / "page.wav", "No such file or directory"},
      {dir / "folder.wav", "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    try {
      write_wav(c.path, samples);
      // Reached only when write_wav returned without throwing.
      ADD_FAILURE() << c.path << " was written";
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find("cannot write WAV " + c.path.string() + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace korvane
