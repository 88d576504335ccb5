/*
 * Tests how a finished recording becomes MP3 and AMR files through convert_recording, the MP3 made
 * during recording by Mp3WhileRecording, copying the encoded files to adopted pages, and
 * delete_wav. ffmpeg is found through PATH, so ScopedPath points PATH at a folder where
 * StandInEncoder installs a shell script that notes its arguments and the target of its standard
 * input. ScopedPipeInput gives the test process a pipe as input, which shows what the runs receive
 * instead. The Conversion fixture collects log lines in an ostringstream and matches them against
 * patterns ending in TIME. HeldAmrEncoder takes the place of the built-in AMR encoder, so a test
 * decides when the AMR step ends.
 */
#include "alert/conversion.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alert/wav_file.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "detect/signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AMR_HEADER = "#!AMR\n";
constexpr std::size_t MR102_FRAME_BYTES = 27;
// Matches the time stamp shape that ends the log lines: two-digit hours, minutes and seconds, then
// three two-digit date fields.
const std::string TIME = R"(\d\d:\d\d:\d\d on \d\d/\d\d/\d\d)";

// Sets PATH for one test, then restores it: the encoder is found through it.
class ScopedPath {
 public:
  // Keeps the old PATH only when one was set, so the destructor can tell restoring it from
  // unsetting it.
  explicit ScopedPath(const std::string& path) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  // Not copyable, so PATH is restored exactly once.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// Gives the test process a pipe for standard input while it lives, as a
// terminal would be, so that what the encoder inherits shows.
class ScopedPipeInput {
 public:
  // saved_ already holds a duplicate of the original input here, because members are initialised
  // before the body runs; dup2 then puts the pipe's read end on descriptor 0.
  ScopedPipeInput() {
    if (::pipe(pipe_) != 0) throw std::runtime_error("cannot make a pipe");
    ::dup2(pipe_[0], STDIN_FILENO);
  }
  // Puts the original input back on descriptor 0 before closing the saved copy and both pipe ends.
  ~ScopedPipeInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  ScopedPipeInput(const ScopedPipeInput&) = delete;
  ScopedPipeInput& operator=(const ScopedPipeInput&) = delete;

 private:
  int saved_ = ::dup(STDIN_FILENO);
  int pipe_[2] = {-1, -1};
};

class Conversion : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: dir first, then audio inside it, then three
  // files sharing one stem, so this order matters.
  test_support::TempDir dir;
  const fs::path audio = dir / "audio";
  const fs::path wav = audio / "Engine_5_2023_12_14_14_03_27.wav";
  const fs::path mp3 = audio / "Engine_5_2023_12_14_14_03_27.mp3";
  const fs::path amr = audio / "Engine_5_2023_12_14_14_03_27.amr";
  std::ostringstream console;
  // Log lines go into console, where the tests read them back.
  Logger log{console, dir.path(), 1702562607.0};

  // The audio folder exists before each test, since the recording and every encoded file go there.
  void SetUp() override { fs::create_directory(audio); }

  void record_tone(double seconds) {
    test_support::Signal tone;
    tone.tone(1000, seconds);
    write_wav(wav, tone.pcm());
  }

  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream in(console.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // regex_match needs the whole line to match, not just a part of it.
  bool logged_matching(const std::string& pattern) const {
    const std::regex wanted(pattern);
    for (const std::string& line : logged()) {
      if (std::regex_match(line, wanted)) return true;
    }
    return false;
  }
};

// Seconds of audio in a file, as the encoder's own decoder reads it.
double decoded_seconds(const fs::path& file) {
  // Decodes beside the file and removes the decoded copy once its length is known.
  const fs::path decoded = file.string() + ".decoded.wav";
  EXPECT_EQ(run_and_wait({"ffmpeg", "-nostdin", "-y", "-i", file.string(), decoded.string()}), 0);
  SF_INFO info{};
  SNDFILE* sound = sf_open(decoded.c_str(), SFM_READ, &info);
  // -1 makes any EXPECT_NEAR on the result fail when the decoded file cannot be opened.
  if (!sound) return -1;
  sf_close(sound);
  fs::remove(decoded);
  return static_cast<double>(info.frames) / info.samplerate;
}

std::size_t amr_frames(const fs::path& file) {
  const std::string bytes = test_support::read_file(file);
  EXPECT_EQ(bytes.substr(0, AMR_HEADER.size()), AMR_HEADER);
  EXPECT_EQ((bytes.size() - AMR_HEADER.size()) % MR102_FRAME_BYTES, 0u);
  // Counts 20 ms frames after the header: a 3.0 s recording gives 150 frames, a 1.0 s one gives
  // 50.
  return (bytes.size() - AMR_HEADER.size()) / MR102_FRAME_BYTES;
}

TEST_F(Conversion, InstalledEncoderMakesMp3AndAmrOfTheRecording) {
  record_tone(3.0);
  convert_recording(log, {true, "32k"}, wav, "Engine 5");

  // The MP3's length gets 0.1 s of slack, while the AMR file gets 0.02 s, one frame.
  EXPECT_NEAR(decoded_seconds(mp3), 3.0, 0.1);
  EXPECT_EQ(amr_frames(amr), 150u);
  EXPECT_NEAR(decoded_seconds(amr), 3.0, 0.02);
  const std::vector<std::string> lines = logged();
  ASSERT_GE(lines.size(), 2u) << console.str();
  // MP3 is logged first and AMR last; other lines may come between them.
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex("done converting to MP3 Engine 5 " + TIME))) << console.str();
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("done converting to AMR Engine 5 " + TIME))) << console.str();
  // Conversion keeps the WAV file; removing it is left to delete_wav.
  EXPECT_TRUE(fs::exists(wav));
}

TEST_F(Conversion, ExistingFilesAreKeptAndTheRunsStillLogged) {
  record_tone(1.0);
  // Earlier files are kept, yet both conversions are still logged, with no other line.
  test_support::write_file(mp3, "an MP3 from an earlier run");
  test_support::write_file(amr, "an AMR from an earlier run");
  convert_recording(log, {true, "32k"}, wav, "Engine 5");

  EXPECT_EQ(test_support::read_file(mp3), "an MP3 from an earlier run");
  EXPECT_EQ(test_support::read_file(amr), "an AMR from an earlier run");
  EXPECT_TRUE(logged_matching("done converting to MP3 Engine 5 " + TIME)) << console.str();
  EXPECT_TRUE(logged_matching("done converting to AMR Engine 5 " + TIME)) << console.str();
  EXPECT_EQ(logged().size(), 2u) << console.str();
}

// A stand-in for the encoder on a PATH of its own: it notes its arguments,
// one a line, then what its standard input is, then does what the test asks.
class StandInEncoder : public Conversion {
 protected:
  const fs::path bin = dir / "bin";
  const fs::path calls = dir / "calls";

  // The script appends each argument on its own line to calls, then a line "input " with the
  // target of descriptor 0 read from /proc, then runs then, so several runs leave their notes one
  // after another.
  void install(const std::string& then) {
    fs::create_directory(bin);
    const fs::path script = bin / "ffmpeg";
    const std::string notes = " >> '" + calls.string() + "'\n";
    test_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\"" + notes +
                                    "echo \"input $(/bin/readlink /proc/$$/fd/0)\"" + notes + then + "\n");
    // owner_all includes execute permission, so a PATH lookup can run the script.
    fs::permissions(script, fs::perms::owner_all);
  }

  // One entry per line noted by every run, in the order of the runs.
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(calls));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Whatever the encoder's exit, both runs were started: their lines are
// logged, and the AMR file it did not write is encoded by Korvane.
TEST_F(StandInEncoder, RunsWithTheArgumentListAndEncodesTheAmrFileItDidNotWrite) {
  const struct {
    const char* ending;
    const char* then;
  } cases[] = {
      {"writes nothing", "exit 0"},
      {"fails", "exit 1"},
      {"is killed", "kill -9 $$"},
  };
  // Each case starts over with an empty log and fresh script, notes and AMR file, so its checks
  // see only its own run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    console.str("");
    fs::remove_all(bin);
    fs::remove(calls);
    fs::remove(amr);
    record_tone(1.0);
    install(c.then);
    // PATH holds only the script's folder, so nothing else named ffmpeg can be reached.
    const ScopedPath path(bin.string());
    // With a pipe as the test's input, "input /dev/null" below shows that the runs got /dev/null
    // instead of the inherited input.
    const ScopedPipeInput input;

    convert_recording(log, {true, "48k"}, wav, "Engine 5");

    // Two runs in order: the MP3 run with the configured bit rate, then the AMR run at one
    // channel, 8000 Hz and 10.2k; -n in both keeps ffmpeg from replacing existing files.
    const std::vector<std::string> expected{
        "-n", "-i", wav.string(), "-b:a", "48k", mp3.string(), "input /dev/null",
        "-n", "-i", wav.string(), "-ac", "1", "-ar", "8000", "-ab", "10.2k", amr.string(), "input /dev/null"};
    EXPECT_EQ(arguments(), expected);
    // The script writes nothing, so no MP3 file appears, while the AMR file has 50 frames, one
    // second, from the built-in encoder.
    EXPECT_FALSE(fs::exists(mp3));
    EXPECT_EQ(amr_frames(amr), 50u);
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 3u) << console.str();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("done converting to MP3 Engine 5 " + TIME))) << lines[0];
    // The middle line names the AMR path that the built-in encoder wrote.
    EXPECT_EQ(lines[1], "ffmpeg wrote no AMR file - encoded " + amr.string() + " with libopencore-amrnb");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("done converting to AMR Engine 5 " + TIME))) << lines[2];
  }
}

// An encoder that start-up found without AMR-NB runs for the MP3 only; the
// AMR file is Korvane's own at once.
TEST_F(StandInEncoder, AnEncoderWithoutAmrRunsOnceAndTheAmrFileIsEncodedAtOnce) {
  record_tone(1.0);
  install("exit 0");
  const ScopedPath path(bin.string());
  const ScopedPipeInput input;

  // With the third setting false, the notes hold only the MP3 run, and the AMR file still comes
  // from the built-in encoder.
  convert_recording(log, {true, "48k", false}, wav, "Engine 5");

  const std::vector<std::string> expected{"-n", "-i", wav.string(), "-b:a", "48k", mp3.string(), "input /dev/null"};
  EXPECT_EQ(arguments(), expected);
  EXPECT_EQ(amr_frames(amr), 50u);
  EXPECT_TRUE(logged_matching("done converting to AMR Engine 5 " + TIME)) << console.str();
}

TEST_F(StandInEncoder, AnAmrFileThatCannotBeEncodedIsLoggedAndTheRunStillCounts) {
  install("exit 0");
  const ScopedPath path(bin.string());
  // With no recording the built-in encoder fails with the system's reason, which is logged, and
  // the AMR step is still logged as done.
  convert_recording(log, {true, "48k"}, wav, "Engine 5");  // no recording was written

  EXPECT_FALSE(fs::exists(amr));
  EXPECT_NE(console.str().find("cannot encode AMR from " + wav.string() + ": No such file or directory"),
            std::string::npos)
      << console.str();
  EXPECT_TRUE(logged_matching("done converting to AMR Engine 5 " + TIME)) << console.str();
}

TEST_F(Conversion, EncoderMissingFromThePathLogsWhyAndSkipsTheAmrRun) {
  record_tone(1.0);
  fs::create_directory(dir / "empty");
  // PATH names only an empty folder, so starting ffmpeg fails.
  const ScopedPath path((dir / "empty").string());
  convert_recording(log, {true, "32k"}, wav, "Engine 5");

  // The start failure is logged, neither conversion is logged as done, no AMR run is tried, and
  // the folder still holds only the recording.
  EXPECT_NE(console.str().find("cannot start ffmpeg: No such file or directory"), std::string::npos)
      << console.str();
  EXPECT_EQ(console.str().find("done converting"), std::string::npos) << console.str();
  EXPECT_EQ(console.str().find("AMR creation failed"), std::string::npos) << console.str();
  EXPECT_EQ(test_support::listing(audio), std::vector<std::string>{wav.filename().string()});
}

TEST_F(StandInEncoder, AnAmrRunThatCannotStartIsLoggedAndNotReplaced) {
  record_tone(1.0);
  // The script deletes itself during the MP3 run, so the AMR run finds no ffmpeg on PATH.
  install("/bin/rm -f '" + (bin / "ffmpeg").string() + "'");
  const ScopedPath path(bin.string());
  convert_recording(log, {true, "32k"}, wav, "Engine 5");

  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 2u) << console.str();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("done converting to MP3 Engine 5 " + TIME))) << lines[0];
  // An AMR run that cannot start is reported this way and, unlike a run that started and wrote
  // nothing, is not followed by the built-in encoder.
  EXPECT_EQ(lines[1], "AMR creation failed - check ffmpeg build");
  EXPECT_FALSE(fs::exists(amr));
}

TEST_F(StandInEncoder, NothingRunsOrIsLoggedWhenStartUpFoundNoEncoder) {
  record_tone(1.0);
  install("exit 0");
  const ScopedPath path(bin.string());
  bool copies_ran = false;
  // With the first setting false nothing runs and nothing is logged, yet the function given for
  // after the AMR step is still called.
  convert_recording(log, {false, "32k"}, wav, "Engine 5", [&] { copies_ran = true; });

  EXPECT_FALSE(fs::exists(calls));
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(test_support::listing(audio), std::vector<std::string>{wav.filename().string()});
  EXPECT_TRUE(copies_ran) << "the adopted pages' AMR copies are still tried, and fail as before";
}

// Korvane's own AMR encoder held by the test: it waits until released,
// then writes the file or fails. It gives up after a while, so a conversion
// that waited for it fails the test instead of hanging it.
struct HeldAmrEncoder {
  // Set once: true lets the encoder write the file, false makes it throw.
  std::promise<bool> release;  // true: write the file; false: fail
  // Shared, so every copy of the function waits on the same value.
  std::shared_future<bool> released = release.get_future().share();

  AmrEncoderFunction function() const {
    // Gives up with false after 20 s unreleased, throws when released with false, and otherwise
    // writes just the AMR header as the whole file.
    return [released = released](const fs::path&, const fs::path& amr) {
      if (released.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
      if (!released.get()) throw std::runtime_error("the AMR encoder failed");
      test_support::write_file(amr, std::string(AMR_HEADER));
      return true;
    };
  }
};

// What runs after the AMR file, and whether the file was there by then.
enum class AfterAmr { not_yet, with_file, without_file };

TEST_F(Conversion, ItReturnsWithTheMp3MadeWhileTheAmrIsStillInTheMaking) {
  record_tone(1.0);
  HeldAmrEncoder held;
  std::atomic<AfterAmr> after{AfterAmr::not_yet};
  // convert_recording returns while the held encoder waits; the function given last runs once the
  // AMR step has ended.
  AmrInProgress making = convert_recording(log, {true, "32k", false, held.function()}, wav, "Engine 5", [&] {
    after = fs::exists(amr) ? AfterAmr::with_file : AfterAmr::without_file;
  });

  // At return the MP3 file exists and is logged, but the AMR file, its log line and the final
  // function all wait on the release.
  EXPECT_GT(fs::file_size(mp3), 0u);
  EXPECT_FALSE(fs::exists(amr));
  EXPECT_EQ(after, AfterAmr::not_yet);
  EXPECT_TRUE(logged_matching("done converting to MP3 Engine 5 " + TIME)) << console.str();
  EXPECT_FALSE(logged_matching("done converting to AMR .*")) << console.str();

  held.release.set_value(true);
  // wait() blocks until the AMR step and the final function are done, so the checks below see
  // their results.
  making.wait();
  EXPECT_EQ(test_support::read_file(amr), AMR_HEADER);
  EXPECT_EQ(after, AfterAmr::with_file);
  EXPECT_TRUE(logged_matching("done converting to AMR Engine 5 " + TIME)) << console.str();
}

TEST_F(Conversion, AnAmrThatCannotBeMadeIsLoggedAndWhatFollowsItStillRuns) {
  record_tone(1.0);
  HeldAmrEncoder held;
  // Released with false before the call, so the encoder throws as soon as it runs.
  held.release.set_value(false);
  std::atomic<AfterAmr> after{AfterAmr::not_yet};
  convert_recording(log, {true, "32k", false, held.function()}, wav, "Engine 5", [&] {
    after = fs::exists(amr) ? AfterAmr::with_file : AfterAmr::without_file;
  }).wait();

  EXPECT_GT(fs::file_size(mp3), 0u);
  EXPECT_EQ(after, AfterAmr::without_file);
  // The exception's message is logged, the final function sees no AMR file, and the AMR step is
  // still logged as done.
  EXPECT_NE(console.str().find("the AMR encoder failed"), std::string::npos) << console.str();
  EXPECT_TRUE(logged_matching("done converting to AMR Engine 5 " + TIME)) << console.str();
}

// The MP3 file made while recording: fed the recording buffer by buffer as
// the recording loop reads it, finished once the WAV file is written.
class WhileRecording : public StandInEncoder {
 protected:
  // Two seconds of a 1000 Hz tone, fed to the MP3 encoder and also written as the WAV file.
  const std::vector<std::int16_t> recording = test_support::Signal().tone(1000, 2.0).pcm();
  const std::string FALLBACK = " - ffmpeg makes the MP3 file from the WAV file";

  static void feed(Mp3WhileRecording& mp3_file, const std::vector<std::int16_t>& samples) {
    // Buffers of 1024 samples, the last one holding whatever remains.
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
      mp3_file.add(std::span(samples).subspan(at, std::min<std::size_t>(1024, samples.size() - at)));
    }
  }

  // The samples of the MP3 file as a player decodes them (libsndfile
  // through libmpg123, which honours the encoder's delay and padding).
  static std::vector<std::int16_t> decoded(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    // Anything but a one-channel 11025 Hz file is a failure, and the empty result then fails the
    // length and pitch checks too.
    if (sound == nullptr || info.channels != 1 || info.samplerate != 11025) {
      ADD_FAILURE() << file << " is no MP3 of one channel at 11025 Hz: " << sf_strerror(sound);
      if (sound) sf_close(sound);
      return {};
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    // Keeps only the samples actually read.
    samples.resize(static_cast<std::size_t>(sf_read_short(sound, samples.data(), info.frames)));
    sf_close(sound);
    return samples;
  }

  static double zero_crossing_hz(const std::vector<std::int16_t>& samples) {
    int crossings = 0;
    for (std::size_t n = 1; n < samples.size(); ++n) crossings += (samples[n - 1] < 0) != (samples[n] < 0);
    // Sign changes in either direction, two per cycle, over the duration at 11025 Hz: 4000 changes
    // in 2 s give 1000 Hz.
    return crossings / 2.0 / (static_cast<double>(samples.size()) / 11025);
  }
};

TEST_F(WhileRecording, TheMp3IsThereWithTheWavAndFfmpegMakesOnlyTheAmr) {
  install("exit 0");
  const ScopedPath path(bin.string());
  const ScopedPipeInput input;
  // Fed before the WAV file is written, as during recording; finish() is true when the MP3 file
  // was made.
  Mp3WhileRecording mp3_file(log, {true, "16k"}, mp3);
  feed(mp3_file, recording);
  write_wav(wav, recording);
  ASSERT_TRUE(mp3_file.finish());

  const std::vector<std::int16_t> samples = decoded(mp3);
  // The decoded length may differ from the recording by at most 576 samples.
  EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(recording.size()), 576);
  EXPECT_NEAR(zero_crossing_hz(samples), 1000, 10);
  // A successful MP3 logs nothing and leaves just the two files.
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(test_support::listing(audio), (std::vector<std::string>{mp3.filename().string(), wav.filename().string()}))
      << "no temporary file is left";

  // With the MP3 made while recording, ffmpeg runs only for the AMR, yet the MP3 conversion is
  // still logged first.
  convert_recording(log, {true, "16k"}, wav, "Engine 5", {}, Mp3Source::made_while_recording).wait();
  const std::vector<std::string> amr_run_only{
      "-n", "-i", wav.string(), "-ac", "1", "-ar", "8000", "-ab", "10.2k", amr.string(), "input /dev/null"};
  EXPECT_EQ(arguments(), amr_run_only);
  const std::vector<std::string> lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex("done converting to MP3 Engine 5 " + TIME))) << lines.front();
}

// Whatever the built-in encoder cannot do is said once for the recording,
// however many buffers follow, and leaves no MP3 file: ffmpeg makes it.
TEST_F(WhileRecording, ABitRateItDoesNotServeIsSaidOnceAndLeftToFfmpeg) {
  const struct {
    const char* mp3_bitrate;
    std::string reason;
  } cases[] = {
      {"10.2k", "mp3_bitrate '10.2k' is not a whole number of kbit/s"},
      {"fast", "mp3_bitrate 'fast' is not a whole number of kbit/s"},
      {"", "mp3_bitrate '' is not a whole number of kbit/s"},
      {"72k", "cannot encode MP3: 72 kbit/s is not an MP3 bit rate at 11025 Hz"},
      {"128000", "cannot encode MP3: 128 kbit/s is not an MP3 bit rate at 11025 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mp3_bitrate);
    console.str("");
    Mp3WhileRecording mp3_file(log, {true, c.mp3_bitrate}, mp3);
    feed(mp3_file, recording);
    // The restart and the second feed add no line, since the reason is said once however many
    // buffers follow.
    mp3_file.restart();
    feed(mp3_file, recording);
    EXPECT_FALSE(mp3_file.finish());
    EXPECT_EQ(logged(), std::vector<std::string>{c.reason + FALLBACK});
    EXPECT_FALSE(fs::exists(mp3));
  }
}

TEST_F(WhileRecording, AnMp3FileThereAlreadyIsKeptAsFfmpegKeepsIt) {
  test_support::write_file(mp3, "an MP3 from an earlier run");
  Mp3WhileRecording mp3_file(log, {true, "16k"}, mp3);
  feed(mp3_file, recording);
  // An existing file makes finish() true, with the file untouched and nothing logged.
  EXPECT_TRUE(mp3_file.finish()) << "ffmpeg would not write it either";
  EXPECT_EQ(test_support::read_file(mp3), "an MP3 from an earlier run");
  EXPECT_EQ(test_support::listing(audio), std::vector<std::string>{mp3.filename().string()});
  EXPECT_EQ(console.str(), "");
}

TEST_F(WhileRecording, AFileThatCannotBeWrittenIsSaidAndLeftToFfmpeg) {
  const fs::path elsewhere = dir / "no such folder" / mp3.filename();
  Mp3WhileRecording mp3_file(log, {true, "16k"}, elsewhere);
  feed(mp3_file, recording);
  // A path in a missing folder fails and is logged with the path and the fallback note, and the
  // folder is not created.
  EXPECT_FALSE(mp3_file.finish());
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 1u) << console.str();
  EXPECT_NE(lines[0].find(elsewhere.string()), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(FALLBACK)) << lines[0];
  EXPECT_FALSE(fs::exists(elsewhere.parent_path()));
}

// An alert that adopts another page starts its recording over.
TEST_F(WhileRecording, ARestartDropsWhatWasAdded) {
  Mp3WhileRecording mp3_file(log, {true, "32000"}, mp3);
  // 1.5 s of 2500 Hz added before the restart must not show: length and pitch match only the
  // second feed.
  feed(mp3_file, test_support::Signal().tone(2500, 1.5).pcm());
  mp3_file.restart();
  feed(mp3_file, recording);
  ASSERT_TRUE(mp3_file.finish());
  const std::vector<std::int16_t> samples = decoded(mp3);
  EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(recording.size()), 576);
  EXPECT_NEAR(zero_crossing_hz(samples), 1000, 10);
}

TEST_F(WhileRecording, NothingIsMadeOrSaidWhenStartUpFoundNoEncoder) {
  // With the first setting false there is no file and no log line, and finish() is false.
  Mp3WhileRecording mp3_file(log, {false, "16k"}, mp3);
  feed(mp3_file, recording);
  EXPECT_FALSE(mp3_file.finish());
  EXPECT_TRUE(test_support::listing(audio).empty());
  EXPECT_EQ(console.str(), "");
}

TEST(EncodedFiles, AreTheRecordingsSiblings) {
  // Same folder and stem; only the extension is replaced.
  const EncodedFiles files = encoded_files("./audio/Engine_5_2023_12_14_14_03_27.wav");
  EXPECT_EQ(files.mp3, "./audio/Engine_5_2023_12_14_14_03_27.mp3");
  EXPECT_EQ(files.amr, "./audio/Engine_5_2023_12_14_14_03_27.amr");
}

class Copies : public Conversion {
 protected:
  // Three hours before now, so a copy stamped with the time of copying would not compare equal.
  const fs::file_time_type recorded = fs::file_time_type::clock::now() - std::chrono::hours(3);

  // An adopted page's file pair, built from its stem in the audio folder.
  EncodedFiles entry(const std::string& stem) const { return {audio / (stem + ".mp3"), audio / (stem + ".amr")}; }

  void make_source(const fs::path& path, const std::string& bytes) const {
    test_support::write_file(path, bytes);
    fs::last_write_time(path, recorded);
  }

  // The MP3 copies, then the AMR copies once the AMR file is made.
  void copy_for_adopted(const std::vector<EncodedFiles>& adopted) {
    // MP3 copies first, then AMR copies, from the recording's own pair.
    copy_mp3_for_adopted(log, {mp3, amr}, adopted);
    copy_amr_for_adopted(log, {mp3, amr}, adopted);
  }
};

TEST_F(Copies, EveryAdoptedPageGetsIdenticalFilesWithTheRecordingsTime) {
  make_source(mp3, "mp3 bytes");
  make_source(amr, "amr bytes");
  const std::vector<EncodedFiles> adopted{entry("Station_2_2023_12_14_14_03_29"), entry("Medic_7_2023_12_14_14_03_31")};
  // An existing, longer target must be replaced whole, not partly overwritten.
  test_support::write_file(adopted[1].mp3, "an older, longer file of the same name");

  copy_for_adopted(adopted);

  // One announcing line, and nothing for each successful copy.
  EXPECT_EQ(logged(), std::vector<std::string>{"going to try to copy files now"});
  for (const EncodedFiles& files : adopted) {
    EXPECT_EQ(test_support::read_file(files.mp3), "mp3 bytes") << files.mp3;
    EXPECT_EQ(test_support::read_file(files.amr), "amr bytes") << files.amr;
    EXPECT_EQ(fs::last_write_time(files.mp3), recorded) << files.mp3;
    EXPECT_EQ(fs::last_write_time(files.amr), recorded) << files.amr;
  }
  // Two sources plus two copies for each of two pages make six files.
  EXPECT_EQ(test_support::listing(audio).size(), 6u);  // no WAV copies
}

TEST_F(Copies, AFailedCopyIsLoggedAndTheOthersGoOn) {
  const std::vector<EncodedFiles> adopted{entry("Station_2_2023_12_14_14_03_29"), entry("Medic_7_2023_12_14_14_03_31")};

  make_source(amr, "amr bytes");  // no MP3
  copy_for_adopted(adopted);
  const std::string no_mp3 = console.str();
  std::size_t reasons = 0;
  // Counts every place in the log where the missing MP3's path appears.
  for (std::size_t at = no_mp3.find(mp3.string()); at != std::string::npos; at = no_mp3.find(mp3.string(), at + 1)) {
    ++reasons;
  }
  // At least one reason per adopted page, with the system's wording, while the AMR copies still
  // happen.
  EXPECT_GE(reasons, 2u) << no_mp3;
  EXPECT_NE(no_mp3.find("No such file or directory"), std::string::npos) << no_mp3;
  for (const EncodedFiles& files : adopted) EXPECT_EQ(test_support::read_file(files.amr), "amr bytes");

  console.str("");
  fs::remove(amr);
  make_source(mp3, "mp3 bytes");
  copy_for_adopted(adopted);
  // A missing AMR source gives one short line per adopted page, and the MP3 copies go on.
  EXPECT_EQ(logged(), (std::vector<std::string>{"going to try to copy files now", "could not copy AMR - not found",
                                                "could not copy AMR - not found"}));
  for (const EncodedFiles& files : adopted) EXPECT_EQ(test_support::read_file(files.mp3), "mp3 bytes");
}

TEST_F(Copies, NoAdoptedPagesNoLine) {
  make_source(mp3, "mp3 bytes");
  copy_for_adopted({});
  // No adopted pages means not even the announcing line.
  EXPECT_EQ(console.str(), "");
}

TEST_F(Conversion, DeleteWavRemovesTheFileAndLogsOnlyAFailure) {
  record_tone(0.1);
  delete_wav(log, wav);
  EXPECT_FALSE(fs::exists(wav));
  // A file already gone is no failure and logs nothing.
  delete_wav(log, wav);  // gone already: nothing to say
  EXPECT_EQ(console.str(), "");

  // A non-empty directory at the path is not removed; it stays, and the failure line names the
  // path.
  fs::create_directory(wav);
  test_support::write_file(wav / "inside", "x");
  delete_wav(log, wav);
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_NE(console.str().find(wav.string()), std::string::npos) << console.str();
}

}  // namespace
}  // namespace korvane
