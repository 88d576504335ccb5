#include "detect/detection_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "detect/capture.hpp"
#include "detect/templates.hpp"
#include "fake_audio.hpp"
#include "temp_dir.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The loop's parts, on a fake audio system and a clock the test moves. Runs
// in a scratch working directory, where the loop keeps ./logfiles.
class DetectionLoopTest : public ::testing::Test {
 protected:
  testing::WorkingTempDir folder;
  std::ostringstream console;
  Logger log{console, "logfiles", 1000};
  std::unique_ptr<testing::FakeAudio> audio;
  std::unique_ptr<Capture> capture;
  SharedSettings settings;
  ToneTables tones;
  ToneTemplates templates;
  LiveReadings readings;
  double clock = 1000;
  std::vector<std::string> refreshes;  // the API key each refresh got
  std::vector<std::string> alerts;

  void SetUp() override {
    fs::create_directories("logfiles");
    fs::create_directories("audio");
  }

  void play(std::vector<double> script) {
    audio = std::make_unique<testing::FakeAudio>(std::vector<AudioDeviceInfo>{}, std::move(script));
    capture = std::make_unique<Capture>(*audio);
    capture->open_stream(0, settings.copy().audio_channel);
  }

  LoopContext context() {
    return LoopContext{
        .settings = settings,
        .log = log,
        .capture = *capture,
        .tones = tones,
        .templates = templates,
        .readings = readings,
        .start_tone_refresh = [this](const std::string& key) { refreshes.push_back(key); },
        .start_alert = [this](const std::string& toneset) { alerts.push_back(toneset); },
        .check_instances_when_due = {},
        .block_read = {},
        .input_alarm_changed = {},
        .now = [this] { return clock; },
    };
  }

  std::vector<std::string> printed_lines() const {
    std::istringstream printed(console.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(DetectionLoopTest, AnalysesLoudBlocksOnlyAndGoesOnAfterAFailedRead) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  play({1000, -1, 0, 1000});
  DetectionLoop loop(context());

  loop.pass();
  EXPECT_EQ(readings.freq, 1000.3170731707318);
  EXPECT_GT(readings.max_audio_level, 5000);
  loop.pass();  // the read fails
  loop.pass();  // silence: the level follows, the frequency stays
  EXPECT_EQ(readings.max_audio_level, 0);
  EXPECT_EQ(readings.freq, 1000.3170731707318);
  loop.pass();

  const auto lines = printed_lines();
  ASSERT_EQ(lines.size(), 5u) << console.str();
  EXPECT_EQ(lines[0].rfind("1000.3170731707318 ", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind(' ') + 1), "1000.0") << "the time is the loop clock's";
  EXPECT_EQ(lines[1], "korvane::AudioError");
  EXPECT_EQ(lines[2], "input overrun");
  EXPECT_EQ(lines[4].rfind("1000.3170731707318 ", 0), 0u);
}

// The instances check and the watchdog ping follow a block that was read:
// a loop whose capture fails or hangs pings no more.
TEST_F(DetectionLoopTest, EveryPassThatReadItsBlockPingsAndAsksWhetherTheInstancesCheckIsDue) {
  play({1000, -1, 0});
  LoopContext with_check = context();
  int asked = 0;
  int pings = 0;
  with_check.check_instances_when_due = [&] { ++asked; };
  with_check.block_read = [&] { ++pings; };
  DetectionLoop loop(std::move(with_check));
  loop.pass();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pings, 1);
  loop.pass();  // the read fails: the pass ends before the check
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pings, 1);
  loop.pass();  // silence: asked all the same
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(pings, 2);
}

TEST_F(DetectionLoopTest, InputAlarmsAreLoggedShownAndHandedOn) {
  settings.change([](Settings& s) {
    s.audio_threshold = 300;
    s.silent_minutes = 0.5;
  });
  play({0, 0, 1000});
  LoopContext watching = context();
  std::vector<std::string> handed_on;
  watching.input_alarm_changed = [&](const InputAlarmChange& change) {
    handed_on.push_back(std::string(alarm_name(change.alarm)) + (change.started ? " started" : " ended"));
  };
  DetectionLoop loop(std::move(watching));
  loop.pass();
  clock += 30;
  loop.pass();
  loop.pass();
  EXPECT_EQ(handed_on, (std::vector<std::string>{"silent started", "silent ended"}));
  const std::string printed = console.str();
  EXPECT_NE(printed.find("input silent: no audio above the squelch threshold for 0.5 min"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("input silent ended at "), std::string::npos) << printed;
}

TEST_F(DetectionLoopTest, ALevelEqualToTheThresholdIsSilence) {
  settings.change([](Settings& s) { s.audio_threshold = 32767; });
  play({1000, 1000});
  DetectionLoop loop(context());
  loop.pass();
  const int level = readings.max_audio_level;
  settings.change([&](Settings& s) { s.audio_threshold = level; });
  loop.pass();
  EXPECT_EQ(readings.max_audio_level, level);
  EXPECT_EQ(readings.freq, 0);
  EXPECT_EQ(console.str(), "");
}

TEST_F(DetectionLoopTest, TheToneRefreshComesStrictlyAfterItsIntervalAndOncePerInterval) {
  settings.change([](Settings& s) {
    s.update_interval = 2;  // minutes
    s.ozl_api_key = "key-1";
  });
  play({});
  DetectionLoop loop(context());

  clock += 120;  // exactly the interval: not yet
  loop.pass();
  EXPECT_TRUE(refreshes.empty());
  clock += 0.5;
  loop.pass();
  loop.pass();
  EXPECT_EQ(refreshes, std::vector<std::string>{"key-1"}) << "the timer restarts at the refresh";
  clock += 120.5;
  loop.pass();
  EXPECT_EQ(refreshes.size(), 2u);
}

TEST_F(DetectionLoopTest, ARefreshThatFailsDoesNotMakeEveryPassDue) {
  settings.change([](Settings& s) { s.update_interval = 1; });
  play({});
  LoopContext failing = context();
  int starts = 0;
  failing.start_tone_refresh = [&starts](const std::string&) {
    ++starts;
    throw std::runtime_error("no thread for the refresh");
  };
  DetectionLoop loop(std::move(failing));
  clock += 61;
  loop.pass();
  loop.pass();
  loop.pass();
  EXPECT_EQ(starts, 1);
  EXPECT_NE(console.str().find("no thread for the refresh"), std::string::npos);
}

TEST_F(DetectionLoopTest, TheHeartbeatIsRewrittenOnlyAfterMoreThanAMinute) {
  play({});
  DetectionLoop loop(context());
  const fs::path heartbeat = "logfiles/heartbeat.log";

  clock += 60;
  loop.pass();
  EXPECT_FALSE(fs::exists(heartbeat));
  clock += 0.25;
  loop.pass();
  EXPECT_EQ(testing::read_file(heartbeat), "1060.25");
  clock += 30;
  loop.pass();
  EXPECT_EQ(testing::read_file(heartbeat), "1060.25");
  clock += 31;
  loop.pass();
  EXPECT_EQ(testing::read_file(heartbeat), "1121.25");
}

TEST_F(DetectionLoopTest, AChannelChangedWhileRunningStillGivesWholeBlocks) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  play({1000, 1500, 2000});
  DetectionLoop loop(context());
  loop.pass();
  settings.change([](Settings& s) { s.audio_channel = "left"; });
  loop.pass();
  EXPECT_NEAR(readings.freq, 1500, 6) << console.str();
  settings.change([](Settings& s) { s.audio_channel = "mono"; });
  loop.pass();
  EXPECT_NEAR(readings.freq, 2000, 6) << console.str();
  EXPECT_EQ(audio->opened_channels, (std::vector<int>{1, 2, 1}));
}

}  // namespace
}  // namespace korvane
