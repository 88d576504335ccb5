#include "detect/detection_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/clock.hpp"
#include "core/program.hpp"
#include "fake_audio.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

class DetectionLoopTest : public ::testing::Test {
 protected:
  testing::TempDir scratch;
  const std::filesystem::path& folder = scratch.path();
  std::ostringstream console;
};

TEST_F(DetectionLoopTest, AnalysesLoudBlocksOnlyAndGoesOnAfterAFailedRead) {
  Logger log(console, folder, now_seconds());
  Program program(log, std::make_unique<testing::FakeAudio>(std::vector<AudioDeviceInfo>{},
                                                            std::vector<double>{1000, -1, 0, 1000}));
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
  Program program(log, std::make_unique<testing::FakeAudio>(std::vector<AudioDeviceInfo>{}, std::vector<double>{1000, 1000}));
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
