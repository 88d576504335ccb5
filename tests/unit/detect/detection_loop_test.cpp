#include "detect/detection_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/program.hpp"

namespace korvane {
namespace {

// Plays a script of blocks: each entry a sine frequency (0: silence), or a
// negative value for a read that fails.
class ScriptedInput final : public InputStream {
 public:
  explicit ScriptedInput(std::vector<double> script) : script_(std::move(script)) {}
  void read(std::span<std::int16_t> block) override {
    const double hz = script_.at(next_++);
    if (hz < 0) throw AudioError("input overrun");
    for (std::size_t n = 0; n < block.size(); ++n) {
      block[n] = static_cast<std::int16_t>(hz == 0 ? 0 : 6000 * std::sin(2 * std::numbers::pi * hz * n / RATE));
    }
  }

 private:
  std::vector<double> script_;
  std::size_t next_ = 0;
};

class ScriptedAudio final : public AudioSystem {
 public:
  explicit ScriptedAudio(std::vector<double> script) : script_(std::move(script)) {}
  void open() override {}
  void close() override {}
  bool is_open() const override { return true; }
  std::vector<AudioDeviceInfo> list_devices() override { return {}; }
  std::unique_ptr<InputStream> open_input(int, int, int, int) override {
    return std::make_unique<ScriptedInput>(script_);
  }

 private:
  std::vector<double> script_;
};

class DetectionLoopTest : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvane-loop-" + std::to_string(::getpid()));
  std::ostringstream console;
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(DetectionLoopTest, AnalysesLoudBlocksOnlyAndGoesOnAfterAFailedRead) {
  Logger log(console, folder, now_seconds());
  Program program(log, std::make_unique<ScriptedAudio>(std::vector<double>{1000, -1, 0, 1000}));
  program.settings.change([](Settings& settings) { settings.audio_threshold = 300; });
  program.capture.open_stream(0, "mono");
  DetectionLoop loop(program);

  loop.pass();
  EXPECT_EQ(program.freq, 1000.3170731707318);
  EXPECT_GT(program.max_audio_level, 5000);
  loop.pass();  // the read fails
  loop.pass();  // silence: the level follows, the frequency stays
  EXPECT_EQ(program.max_audio_level, 0);
  EXPECT_EQ(program.freq, 1000.3170731707318);
  loop.pass();

  std::istringstream printed(console.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(printed, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << console.str();
  EXPECT_EQ(lines[0].rfind("1000.3170731707318 ", 0), 0u);
  EXPECT_EQ(lines[1], "korvane::AudioError");
  EXPECT_EQ(lines[2], "input overrun");
  EXPECT_EQ(lines[4].rfind("1000.3170731707318 ", 0), 0u);
}

TEST_F(DetectionLoopTest, ALevelEqualToTheThresholdIsSilence) {
  Logger log(console, folder, now_seconds());
  Program program(log, std::make_unique<ScriptedAudio>(std::vector<double>{1000, 1000}));
  program.settings.change([](Settings& settings) { settings.audio_threshold = 32767; });
  program.capture.open_stream(0, "mono");
  DetectionLoop loop(program);
  loop.pass();
  const int level = program.max_audio_level;
  program.settings.change([&](Settings& settings) { settings.audio_threshold = level; });
  loop.pass();
  EXPECT_EQ(program.max_audio_level, level);
  EXPECT_EQ(program.freq, 0);
  EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace korvane
