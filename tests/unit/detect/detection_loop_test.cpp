#include "detect/detection_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/settings_file.hpp"
#include "detect/capture.hpp"
#include "detect/tone_arming.hpp"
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
  test_support::WorkingTempDir folder;
  std::ostringstream console;
  Logger log{console, "logfiles", 1000};
  test_support::FakeAudio audio;
  CaptureTimeline timeline{RATE, CHUNK};
  Capture capture{audio, timeline};
  SharedSettings settings;
  ToneTables tones;
  ToneArming arming;
  LiveReadings readings;
  double clock = 1000;
  std::vector<std::string> refreshes;  // the API key each refresh got
  std::vector<std::pair<std::string, PageHeard>> alerts;
  int reopenings = 0;
  std::string reopening_fails;  // what a reopening fails with; empty: it opens

  void SetUp() override {
    fs::create_directories("logfiles");
    fs::create_directories("audio");
  }

  // Opens the capture and hands it one buffer per entry of `script`.
  void play(const std::vector<double>& script) {
    capture.open_stream(0, audio_channel_named(settings.copy().audio_channel));
    audio.deliver(script);
  }

  LoopContext context() {
    return LoopContext{
        .settings = settings,
        .log = log,
        .capture = capture,
        .tones = tones,
        .arming = arming,
        .readings = readings,
        .start_tone_refresh = [this](const std::string& key) { refreshes.push_back(key); },
        .start_alert = [this](const std::string& toneset, const PageHeard& page) { alerts.emplace_back(toneset, page); },
        .reopen_input =
            [this] {
              ++reopenings;
              if (!reopening_fails.empty()) throw AudioError(reopening_fails);
            },
        .check_instances_when_due = {},
        .block_read = {},
        .input_alarm_changed = {},
        .now = [this] { return clock; },
        .lost_after_seconds = 0.05,
    };
  }

  // The context, with each input alarm change noted in handed_on.
  std::vector<std::string> handed_on;
  LoopContext watching_alarms() {
    LoopContext watching = context();
    watching.input_alarm_changed = [this](const InputAlarmChange& change) {
      handed_on.push_back(std::string(alarm_name(change.alarm)) + (change.started ? " started" : " ended"));
    };
    return watching;
  }

  std::vector<std::string> printed_lines() const {
    std::istringstream printed(console.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    return lines;
  }
  std::size_t count_printed(const std::string& start) const {
    const auto lines = printed_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
  }
};

TEST_F(DetectionLoopTest, AnalysesLoudBlocksOnlyInTheOrderTheyWereCaptured) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  play({1000, 0, 1500});
  DetectionLoop loop(context());

  loop.pass();
  EXPECT_EQ(readings.freq, 1000.3170731707318);
  EXPECT_GT(readings.max_audio_level, 5000);
  loop.pass();  // silence: the level follows, the frequency stays
  EXPECT_EQ(readings.max_audio_level, 0);
  EXPECT_EQ(readings.freq, 1000.3170731707318);
  loop.pass();
  EXPECT_NEAR(readings.freq, 1500, 6);

  const auto lines = printed_lines();
  ASSERT_EQ(lines.size(), 2u) << console.str();
  EXPECT_EQ(lines[0].rfind("1000.3170731707318 ", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind(' ') + 1), "1000.0") << "the time is the loop clock's";
}

// A page's alert gets the time its last block was on the air and the block
// after it, however long after the capture the loop gets to it.
TEST_F(DetectionLoopTest, APageIsHandedOnWithWhenItWasOnTheAirAndWhereItsRecordingStarts) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  const SettingsFile file = SettingsFile::parse(
      "[Tone1]\ndescription = Engine 5\natone = 853.2\natonelength = 1\nbtone = 1472.9\nbtonelength = 1\n");
  tones.install(build_tone_snapshot(file), file);
  const double first_arrival = audio.next_arrival;
  play({0, 0, 853.2, 853.2, 853.2, 853.2, 853.2, 853.2, 1472.9, 1472.9, 1472.9, 1472.9, 1472.9, 1472.9, 0, 0});
  DetectionLoop loop(context());
  clock += 3600;  // the loop comes an hour late
  for (int pass = 0; pass < 16 && alerts.empty(); ++pass) loop.pass();

  ASSERT_EQ(alerts.size(), 1u) << console.str();
  const auto& [toneset, page] = alerts[0];
  EXPECT_EQ(toneset, "Tone1");
  const double block = static_cast<double>(CHUNK) / RATE;
  EXPECT_NEAR(page.captured_end, first_arrival + static_cast<double>(page.next_block - 1) * block, 1e-3);
  EXPECT_GE(page.next_block, 12u) << "after the last block of tone B heard";
  EXPECT_LE(page.next_block, 15u);
}

// The detector follows the setting from the next block on; a word that
// names none is said once and leaves the standard one.
TEST_F(DetectionLoopTest, TheDetectorFollowsItsSetting) {
  settings.change([](Settings& s) {
    s.audio_threshold = 300;
    s.detector = "keen";
  });
  const SettingsFile file = SettingsFile::parse(
      "[Tone1]\ndescription = Engine 5\natone = 853.2\natonelength = 1\nbtone = 1472.9\nbtonelength = 1\n");
  tones.install(build_tone_snapshot(file), file);
  std::vector<double> script;
  for (int page = 0; page < 2; ++page) {
    script.insert(script.end(), 4, 0.0);
    script.insert(script.end(), 6, 853.2);
    script.insert(script.end(), 7, 1472.9);
  }
  script.insert(script.end(), 4, 0.0);
  play(script);
  DetectionLoop loop(context());
  for (std::size_t pass = 0; pass < 17; ++pass) loop.pass();
  settings.change([](Settings& s) { s.detector = "sensitive"; });
  arming.rearm(*tones.current(), "Tone1");
  for (std::size_t pass = 17; pass < script.size(); ++pass) loop.pass();

  EXPECT_EQ(count_printed("detector = 'keen' is neither standard nor sensitive: the standard detector listens"), 1u)
      << console.str();
  EXPECT_EQ(count_printed("Detector: sensitive"), 1u) << console.str();
  ASSERT_EQ(alerts.size(), 2u) << "each detector finds its page: " << console.str();
}

// Beside the matcher: a page whose tones no tone set has is logged and
// shown, and starts nothing; the page a tone set has starts its alert and
// is not listed.
TEST_F(DetectionLoopTest, AnUnknownPageIsLoggedAndShownAndStartsNothing) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  const SettingsFile file = SettingsFile::parse(
      "[Tone1]\ndescription = Engine 5\natone = 853.2\natonelength = 1\nbtone = 1472.9\nbtonelength = 1\n");
  tones.install(build_tone_snapshot(file), file);
  std::vector<double> script = {0, 0};
  const auto add = [&](double hz, int blocks) { script.insert(script.end(), static_cast<std::size_t>(blocks), hz); };
  add(700, 6);
  add(1100, 16);
  add(0, 8);
  add(853.2, 6);
  add(1472.9, 6);
  add(0, 8);
  play(script);
  DetectionLoop loop(context());
  for (std::size_t pass = 0; pass < script.size(); ++pass) loop.pass();

  ASSERT_EQ(count_printed("unknown page heard: "), 1u) << console.str();
  const auto lines = printed_lines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& text) { return text.starts_with("unknown page heard: "); });
  std::smatch heard;
  ASSERT_TRUE(std::regex_search(*line, heard, std::regex(R"(A ([0-9.]+) Hz [0-9.]+ s, B ([0-9.]+) Hz [0-9.]+ s at )")))
      << *line;
  const double step = static_cast<double>(RATE) / CHUNK;
  EXPECT_NEAR(std::stod(heard[1]), 700, step);
  EXPECT_NEAR(std::stod(heard[2]), 1100, step);
  ASSERT_EQ(alerts.size(), 1u) << "only the known page starts an alert";
  EXPECT_EQ(alerts[0].first, "Tone1");
}

// The instances check and the watchdog ping follow a block that was read:
// a loop whose capture delivers nothing pings no more.
TEST_F(DetectionLoopTest, EveryPassThatReadItsBlockPingsAndAsksWhetherTheInstancesCheckIsDue) {
  play({1000});
  LoopContext with_check = context();
  int asked = 0;
  int pings = 0;
  with_check.check_instances_when_due = [&] { ++asked; };
  with_check.block_read = [&] { ++pings; };
  DetectionLoop loop(std::move(with_check));
  loop.pass();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pings, 1);
  loop.pass();  // no block: the pass ends before the check
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pings, 1);
  audio.deliver({0});
  loop.pass();  // silence: asked all the same
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(pings, 2);
}

// The input stops delivering: said once, reopened after 1, 2, 4 ... s of
// the loop's clock with one line per new reason, and back once blocks come.
TEST_F(DetectionLoopTest, ALostInputIsSaidOnceReopenedWithBackOffAndSaidBackWhenBlocksArrive) {
  settings.change([](Settings& s) { s.health_emails = "tech@county.example"; });
  play({0});
  DetectionLoop loop(watching_alarms());
  loop.pass();
  audio.input_problem = "the capture stream stopped";
  reopening_fails = "no audio input device is listed";
  // Passes when each reopening is due and half-way to it.
  std::vector<int> reopened_at;  // seconds after the loss
  const double lost_at = clock;
  for (const int second : {0, 1, 2, 3, 5, 7, 11, 15, 23, 31, 45}) {
    clock = lost_at + second;
    const int before = reopenings;
    loop.pass();
    if (reopenings > before) reopened_at.push_back(second);
  }
  EXPECT_EQ(reopened_at, (std::vector<int>{1, 3, 7, 15, 31})) << console.str();
  reopening_fails.clear();
  clock += 30;
  loop.pass();  // reopened; blocks are awaited
  audio.deliver({0});
  loop.pass();

  EXPECT_EQ(handed_on, (std::vector<std::string>{"input_lost started", "input_lost ended"}));
  EXPECT_EQ(count_printed("audio input lost: the capture stream stopped at "), 1u) << console.str();
  EXPECT_EQ(count_printed("reopening the audio input failed: no audio input device is listed"), 1u);
  EXPECT_EQ(count_printed("audio input back (the reopening failed 5 times: no audio input device is listed) at "), 1u);
  EXPECT_LT(printed_lines().size(), 6u) << "a long outage costs a few lines: " << console.str();
}

// A lost input's stream is closed while it waits for its reopening (some
// audio systems poll a silent device without rest); a reopened stream gets
// the whole wait to deliver before it is closed again.
TEST_F(DetectionLoopTest, ASilentStreamIsClosedUntilItsReopening) {
  play({0});
  LoopContext watching = context();
  watching.reopen_input = [this] {
    ++reopenings;
    capture.open_stream(0, AudioChannel::mono);
  };
  DetectionLoop loop(std::move(watching));
  loop.pass();
  const double lost_at = clock;
  std::vector<std::pair<double, int>> open_at;  // seconds after the loss, channels open
  for (const double second : {0.0, 0.5, 1.0, 1.02, 1.2, 2.5, 3.0, 3.02}) {
    clock = lost_at + second;
    loop.pass();
    open_at.emplace_back(second, capture.channels());
  }
  EXPECT_EQ(open_at, (std::vector<std::pair<double, int>>{
                         {0.0, 0}, {0.5, 0}, {1.0, 1}, {1.02, 1}, {1.2, 0}, {2.5, 0}, {3.0, 1}, {3.02, 1}}))
      << console.str();
  audio.deliver({0, 0});
  clock += 1;
  loop.pass();
  loop.pass();
  EXPECT_EQ(capture.channels(), 1) << "a stream that delivers again stays open: " << console.str();
  EXPECT_EQ(reopenings, 2);
  EXPECT_EQ(count_printed("audio input back at "), 1u) << console.str();
}

TEST_F(DetectionLoopTest, AnInputThatNeverDeliveredIsLostWithTheTimeItWaited) {
  play({});
  DetectionLoop loop(context());
  loop.pass();
  loop.pass();
  EXPECT_EQ(count_printed("audio input lost: no audio for 0.05 s at "), 1u) << console.str();
}

// After a stall the timeline holds audio the loop has not read: it is
// worked off without the pause of a pass that waits for the capture.
TEST_F(DetectionLoopTest, ABacklogIsWorkedOffWithoutPausing) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  std::vector<double> backlog(100, 0);
  backlog.back() = 1000;
  play(backlog);
  LoopContext counting = context();
  std::vector<double> pauses;
  counting.pause = [&](double seconds) { pauses.push_back(seconds); };
  DetectionLoop loop(std::move(counting));
  for (int pass = 0; pass < 100; ++pass) loop.pass();
  EXPECT_EQ(readings.freq, 1000.3170731707318) << "the whole backlog was read";
  EXPECT_TRUE(pauses.empty());
  loop.pass();  // caught up: this pass waits for the capture
  EXPECT_EQ(pauses, std::vector<double>{0.1});
}

TEST_F(DetectionLoopTest, ALoopThatFellBehindTheTimelineSaysHowMuchWentUnheardAndGoesOnWithTheOldest) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  capture.open_stream(0, AudioChannel::mono);
  DetectionLoop loop(context());
  const std::size_t kept = timeline.capacity_blocks();
  std::vector<double> script(kept + 10, 0);
  script[10] = 1000;  // the oldest block kept
  audio.deliver(script);
  loop.pass();
  loop.pass();
  const double unheard = 10 * static_cast<double>(CHUNK) / RATE;
  EXPECT_EQ(count_printed("the detection loop fell behind the capture: " + format_real(unheard) + " s of audio"), 1u)
      << console.str();
  EXPECT_EQ(readings.freq, 1000.3170731707318);
}

TEST_F(DetectionLoopTest, InputAlarmsAreLoggedShownAndHandedOn) {
  settings.change([](Settings& s) {
    s.audio_threshold = 300;
    s.silent_minutes = 0.5;
  });
  play({0, 0, 1000});
  DetectionLoop loop(watching_alarms());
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
  play({0, 0, 0, 0});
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
  play({0, 0, 0});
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
  play({0, 0, 0, 0});
  DetectionLoop loop(context());
  const fs::path heartbeat = "logfiles/heartbeat.log";

  clock += 60;
  loop.pass();
  EXPECT_FALSE(fs::exists(heartbeat));
  clock += 0.25;
  loop.pass();
  EXPECT_EQ(test_support::read_file(heartbeat), "1060.25");
  clock += 30;
  loop.pass();
  EXPECT_EQ(test_support::read_file(heartbeat), "1060.25");
  clock += 31;
  loop.pass();
  EXPECT_EQ(test_support::read_file(heartbeat), "1121.25");
}

TEST_F(DetectionLoopTest, AChannelChangedWhileRunningStillGivesWholeBlocks) {
  settings.change([](Settings& s) { s.audio_threshold = 300; });
  play({1000, 1500});
  DetectionLoop loop(context());
  loop.pass();
  settings.change([](Settings& s) { s.audio_channel = "left"; });
  loop.pass();  // a block captured before the stream follows the setting
  EXPECT_NEAR(readings.freq, 1500, 6) << console.str();
  audio.deliver({2000});  // in two channels now
  settings.change([](Settings& s) { s.audio_channel = "mono"; });
  loop.pass();
  EXPECT_NEAR(readings.freq, 2000, 6) << console.str();
  EXPECT_EQ(audio.opened_channels, (std::vector<int>{1, 2, 1}));
}

// The periodic housekeeping deletes month-old recordings, except those a
// notice waiting in the outbox still has to send.
TEST_F(DetectionLoopTest, HousekeepingKeepsTheRecordingsStillInUse) {
  clock = now_seconds();
  for (const char* name : {"Engine_5_1.mp3", "Engine_5_1.amr"}) {
    std::ofstream(fs::path("audio") / name) << "recording";
    fs::last_write_time(fs::path("audio") / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  }
  LoopContext housekeeping = context();
  housekeeping.recordings_in_use = [] { return std::set<std::string>{"Engine_5_1.mp3"}; };
  DetectionLoop loop(std::move(housekeeping));
  clock += settings.copy().update_interval * 60 + 1;
  loop.pass();
  EXPECT_EQ(refreshes.size(), 1u) << "the housekeeping runs with the tone refresh";
  EXPECT_TRUE(fs::exists("audio/Engine_5_1.mp3"));
  EXPECT_FALSE(fs::exists("audio/Engine_5_1.amr"));
}

}  // namespace
}  // namespace korvane
