#include "alert/alert_task.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

#include "alert/alert_list.hpp"
#include "alert/alert_texts.hpp"
#include "alert/recent_pages.hpp"
#include "alert/recording.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/settings_file.hpp"
#include "core/tasks.hpp"
#include "detect/capture.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/tone_arming.hpp"
#include "fake_audio.hpp"
#include "notify/paging_service.hpp"
#include "temp_dir.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr double LOUD = 1000;  // Hz of a buffer above the squelch level
constexpr double QUIET = 0;

struct WavFile {
  int channels = 0;
  int rate = 0;
  std::vector<std::int16_t> samples;
};

WavFile read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  WavFile wav{info.channels, info.samplerate, std::vector<std::int16_t>(static_cast<std::size_t>(info.frames))};
  sf_read_short(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

// Crossings of zero per second / 2: the frequency of a sine.
double zero_crossing_hz(std::span<const std::int16_t> samples) {
  int crossings = 0;
  for (std::size_t n = 1; n < samples.size(); ++n) crossings += (samples[n - 1] < 0) != (samples[n] < 0);
  return crossings / 2.0 / (static_cast<double>(samples.size()) / RATE);
}

// One alert task recording from a capture timeline the test fills, in a
// scratch working folder. Tasks it would start (prealert, e-mails, service
// audio alert) are kept, not run; re-arms are only counted.
class AlertTaskTest : public ::testing::Test {
 protected:
  test_support::WorkingTempDir folder;
  std::ostringstream console;
  Logger log{console, folder.path(), now_seconds()};
  SharedSettings settings;
  ToneTables tones;
  ToneArming arming;
  AlertList alerts;
  test_support::FakeAudio audio;
  CaptureTimeline timeline{RATE, CHUNK};
  std::atomic<int> output_device{0};
  // The page was on the air just before the first block of the timeline.
  const double block_seconds = static_cast<double>(CHUNK) / RATE;
  double page_time = now_seconds();
  PlaybackToken playback;
  ServiceEndpoint service;
  bool ffmpeg = false;
  bool ffmpeg_amr = false;
  AlertRedundancy redundancy;
  Metrics metrics;
  RecentPages recent;
  std::mutex started_lock;
  std::vector<std::function<void()>> started;  // in the order they were started
  int rearms_started = 0;

  AlertContext context{
      .log = log,
      .settings = settings,
      .tones = tones,
      .arming = arming,
      .alerts = alerts,
      .audio = audio,
      .timeline = timeline,
      .output_device = output_device,
      .playback = playback,
      .service = service,
      .ffmpeg = ffmpeg,
      .ffmpeg_amr = ffmpeg_amr,
      .redundancy = redundancy,
      .metrics = metrics,
      .recent = recent,
      .start_task =
          [this](std::function<void()> work) {
            std::lock_guard hold(started_lock);
            started.push_back(std::move(work));
          },
      .start_rearm = [this](std::function<void()>) { ++rearms_started; },
  };

  void SetUp() override {
    fs::create_directories("audio");
    settings.change([](Settings& s) {
      s.audio_threshold = 300;
      s.keep_wav = 1;
    });
  }

  // Tone1, recording 5 buffers (0.5 s); no silence wait unless `extra` sets
  // a release_time.
  void load(const std::string& extra = "", const std::string& description = "Engine 5") {
    const SettingsFile config = SettingsFile::parse("[Tone1]\ndescription = " + description +
                                                    "\natone = 853.2\nbtone = 1472.9\nrecord_seconds = 0.5\n" + extra);
    tones.install(build_tone_snapshot(config), config);
  }

  // Appends the audio after the page: one entry per buffer of 1024 frames
  // (a sine of that many Hz, 0 for silence), two to a captured block, in
  // the channels of the audio_channel setting.
  void script(std::vector<double> buffers) {
    const int channels = capture_channels(audio_channel_named(settings.copy().audio_channel));
    if (buffers.size() % 2 == 1) buffers.push_back(QUIET);
    for (std::size_t b = 0; b < buffers.size(); b += 2) {
      std::vector<std::int16_t> block = test_support::sine_buffer(buffers[b], RECORD_BUFFER_FRAMES, channels);
      const auto second = test_support::sine_buffer(buffers[b + 1], RECORD_BUFFER_FRAMES, channels);
      block.insert(block.end(), second.begin(), second.end());
      const auto sequence = static_cast<double>(timeline.next_sequence());
      timeline.append(block, channels, page_time + (sequence + 1) * block_seconds);
    }
  }

  void run_alert() { alert(context, "Tone1", PageHeard{.captured_end = page_time, .next_block = 0}); }

  std::vector<std::string> lines() const {
    std::istringstream text(console.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(text, line);) all.push_back(line);
    return all;
  }
  bool logged(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Whether the lines starting so come in this order.
  bool logged_in_order(const std::vector<std::string>& starts) const {
    const auto all = lines();
    auto at = all.begin();
    for (const std::string& start : starts) {
      at = std::find_if(at, all.end(), [&](const std::string& line) { return line.starts_with(start); });
      if (at == all.end()) return false;
    }
    return true;
  }
  std::vector<fs::path> wav_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("audio")) {
      if (entry.path().extension() == ".wav") found.push_back(entry.path());
    }
    return found;
  }
  bool armed() const { return arming.armed(*tones.current(), "Tone1"); }
  std::function<void()> started_task(std::size_t number) {
    std::lock_guard hold(started_lock);
    return started.at(number);
  }
  SentAndFailed prealerts_counted() const {
    return metrics.counts().service_requests[static_cast<std::size_t>(ServiceRequest::prealert)];
  }
};

TEST_F(AlertTaskTest, APageIsRecordedFromTheFirstLoudWindowUntilSilenceAndDispatched) {
  load("playback_during_record = 1\nrelease_time = 0.4\n");  // 2 quiet windows end the silence wait
  // Wait for audio: a quiet window, then a loud one (not kept). Recording: 5
  // buffers. Silence wait: two quiet windows of two buffers.
  script({QUIET, QUIET, LOUD, LOUD, LOUD, LOUD, LOUD, LOUD, LOUD, QUIET, QUIET, QUIET, QUIET});
  run_alert();

  EXPECT_TRUE(logged_in_order({"starting new alert", "[['Tone1', 'Engine 5', ", "delay timer Engine 5 ",
                               "delay done Engine 5 ", "waiting for audio Engine 5 ", "threshold value: 300",
                               "threshold exceeded", "recording audio Engine 5 ", "iterations: 5",
                               "Waiting for Silence Engine 5 ", "Done recording Engine 5 ", "./audio/Engine_5_",
                               "done writing WAV Engine 5 ", "entry", "RETURNING AND REMOVING STUFF HERE"}))
      << console.str();
  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u);
  const WavFile wav = read_wav(wavs[0]);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 11025);
  ASSERT_EQ(wav.samples.size(), (5u + 4u) * 1024u) << "5 recorded buffers and 2 quiet windows";
  const auto loud_end = wav.samples.begin() + 5 * 1024;
  EXPECT_GT(*std::max_element(wav.samples.begin(), loud_end), 5000);
  EXPECT_TRUE(std::all_of(loud_end, wav.samples.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(audio.played, wav.samples) << "every recorded buffer was played back";

  EXPECT_TRUE(alerts.empty()) << "the group is withdrawn";
  EXPECT_FALSE(armed()) << "the tone set stays disabled until its re-arm task runs";
  EXPECT_EQ(rearms_started, 1);
}

TEST_F(AlertTaskTest, WithoutLoudAudioRecordingStartsAfterFiftyWindowsAndALeftChannelIsKeptAlone) {
  load();
  settings.change([](Settings& s) { s.audio_channel = "left"; });
  std::vector<double> blocks(100, QUIET);
  blocks.insert(blocks.end(), 5, LOUD);
  script(blocks);
  run_alert();

  EXPECT_FALSE(logged("threshold exceeded"));
  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u);
  const WavFile wav = read_wav(wavs[0]);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.samples.size(), 5u * 1024u) << "one channel of the 5 buffers, no silence wait";
  EXPECT_GT(*std::max_element(wav.samples.begin(), wav.samples.end()), 5000);
  EXPECT_TRUE(audio.played.empty()) << "playback is off by default";
}

// A description longer than a file name may be still gets its recording,
// under a name cut to fit, and the log says so.
TEST_F(AlertTaskTest, ADescriptionTooLongForAFileNameStillGetsItsRecording) {
  std::string description;
  for (int i = 0; i < 100; ++i) description += "Löschzug ";  // 1000 bytes, two-byte "ö"
  load("", description);
  script(std::vector<double>(8, LOUD));
  run_alert();

  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u) << console.str();
  EXPECT_EQ(read_wav(wavs[0]).samples.size(), 5u * 1024u);
  EXPECT_LE(wavs[0].filename().string().size(), 255u);
  EXPECT_TRUE(wavs[0].filename().string().starts_with("Löschzug_Löschzug_"));
  EXPECT_TRUE(logged("the description of tone set Tone1 is too long for a file name: its recording is ./audio/" +
                     wavs[0].filename().string()))
      << console.str();
}

// A task that starts long after its page (a stalled machine, a slow
// service) still records what followed the page: the record delay is
// passed over in captured audio, not waited for, and the later audio is not
// what it records.
TEST_F(AlertTaskTest, ALateTaskRecordsTheAudioThatFollowedItsPageAfterTheRecordDelay) {
  load("record_delay = 1\nalert_command = touch command-ran\n");
  page_time = now_seconds() - 60;
  std::vector<double> buffers(12, 700);  // the record delay: 1.1 s of another tone
  buffers.insert(buffers.end(), 7, LOUD);  // a loud window (not kept), then the recording
  buffers.insert(buffers.end(), 20, 2000);  // what came long after
  script(buffers);
  const double began = now_seconds();
  run_alert();

  EXPECT_LT(now_seconds() - began, 5) << "the delay was over long ago; nothing waits for it";
  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u) << console.str();
  const WavFile wav = read_wav(wavs[0]);
  ASSERT_EQ(wav.samples.size(), 5u * 1024u);
  EXPECT_NEAR(zero_crossing_hz(wav.samples), LOUD, 50);
  EXPECT_NE(wavs[0].filename().string().find(file_stem("Engine 5", page_time)), std::string::npos)
      << "named after when the page was on the air";
  for (int i = 0; i < 500 && !fs::exists("command-ran"); ++i) pause_for(0.01);
  EXPECT_TRUE(fs::exists("command-ran"));
}

// Without a record delay nothing is stopped or restarted: the wait for
// audio reads the very window after the page, and the recording the
// buffers right after that, however late the task starts.
TEST_F(AlertTaskTest, WithoutARecordDelayTheRecordingFollowsThePageWithoutAGap) {
  load();
  page_time = now_seconds() - 60;
  std::vector<double> buffers{LOUD, LOUD};  // the wait for audio
  buffers.insert(buffers.end(), 5, 2000);   // the recording
  buffers.insert(buffers.end(), 20, 700);   // what a stream restarted later would record
  script(buffers);
  run_alert();

  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u) << console.str();
  const WavFile wav = read_wav(wavs[0]);
  ASSERT_EQ(wav.samples.size(), 5u * 1024u);
  EXPECT_NEAR(zero_crossing_hz(std::span(wav.samples).first(1024)), 2000, 50) << "the first buffer";
  EXPECT_NEAR(zero_crossing_hz(wav.samples), 2000, 50);
}

// With the encoder found, the MP3 file holds the WAV file's audio and is
// there when the dispatch starts: made while recording at a bit rate the
// built-in encoder serves, by ffmpeg from the WAV file at one it does not.
TEST_F(AlertTaskTest, TheMp3FileHoldsTheRecordingWhicheverEncoderMadeIt) {
  const struct {
    const char* mp3_bitrate;
    bool while_recording;
  } cases[] = {{"16k", true}, {"72k", false}};
  ffmpeg = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mp3_bitrate);
    console.str("");
    fs::remove_all("audio");
    fs::create_directory("audio");
    settings.change([&](Settings& s) { s.mp3_bitrate = c.mp3_bitrate; });
    load("release_time = 0.4\n");
    page_time -= 5;  // a file name of its own
    const std::uint64_t first_block = timeline.next_sequence();
    script({LOUD, LOUD, 2000, 2000, 2000, 2000, 2000, QUIET, QUIET, QUIET, QUIET});
    alert(context, "Tone1", PageHeard{.captured_end = page_time, .next_block = first_block});

    const auto wavs = wav_files();
    ASSERT_EQ(wavs.size(), 1u) << console.str();
    const WavFile wav = read_wav(wavs[0]);
    const fs::path mp3_path = fs::path(wavs[0]).replace_extension(".mp3");
    const WavFile mp3 = read_wav(mp3_path);  // libsndfile decodes MP3 too
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_EQ(mp3.rate, 11025);
    EXPECT_NEAR(static_cast<double>(mp3.samples.size()), static_cast<double>(wav.samples.size()), 576);
    EXPECT_NEAR(zero_crossing_hz(std::span(mp3.samples).first(5 * 1024)), 2000, 50);
    // ffmpeg's files open with an ID3 tag naming it, the built-in encoder's
    // with the first MPEG frame.
    EXPECT_EQ(test_support::read_file(mp3_path).starts_with("ID3"), !c.while_recording);
    EXPECT_EQ(console.str().find("ffmpeg makes the MP3 file") == std::string::npos, c.while_recording)
        << console.str();
    EXPECT_TRUE(logged_in_order({"done writing WAV Engine 5 ", "done converting to MP3 Engine 5 ", "entry"}))
        << console.str();
  }
}

// A task that adopts a page while recording starts its recording over, the
// MP3 file's too; the adopted page gets a copy of it.
TEST_F(AlertTaskTest, AnAdoptionStartsTheMp3FileOverWithTheRecording) {
  ffmpeg = true;
  settings.change([](Settings& s) { s.mp3_bitrate = "32k"; });
  load();
  const AlertGroup adopted{{"Tone9", "Medic 7", page_time + 0.05, std::nullopt}};
  alerts.register_group(adopted);
  // The loud window of the wait for audio; the first recorded buffer, after
  // which the page is adopted; the recording after it.
  script({LOUD, LOUD, 2500, 1000, 1000, 1000, 1000, 1000});
  run_alert();

  ASSERT_TRUE(logged_in_order({"recording audio Engine 5 ", "done writing WAV Engine 5 "})) << console.str();
  const auto wavs = wav_files();
  ASSERT_EQ(wavs.size(), 1u) << console.str();
  const WavFile wav = read_wav(wavs[0]);
  ASSERT_EQ(wav.samples.size(), 4u * 1024u) << "the buffers after the adoption, one fewer than a recording's own";
  const fs::path mp3_path = fs::path(wavs[0]).replace_extension(".mp3");
  const WavFile mp3 = read_wav(mp3_path);
  EXPECT_NEAR(static_cast<double>(mp3.samples.size()), static_cast<double>(wav.samples.size()), 576);
  EXPECT_NEAR(zero_crossing_hz(mp3.samples), 1000, 30) << "none of the buffer before the adoption";
  const fs::path copy = audio_paths(file_stem("Medic 7", adopted.front().alert_time)).mp3;
  EXPECT_EQ(test_support::read_file(copy), test_support::read_file(mp3_path));
}

// The input is lost while the task records: after its read time-out it
// goes on to the dispatch with what there is.
TEST_F(AlertTaskTest, AnInputLostWhileRecordingStillDispatchesWhatThereIs) {
  load();
  script({LOUD, LOUD, LOUD, LOUD});
  run_alert();

  EXPECT_TRUE(logged("no audio arrived for 5 s: the audio input is lost")) << console.str();
  EXPECT_TRUE(wav_files().empty());
  EXPECT_TRUE(logged("entry"));
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(rearms_started, 1);
}

// Task B is adopted by an earlier task A while B waits its record delay: at
// its first recorded buffer B ends, leaving its page to A.
TEST_F(AlertTaskTest, AnAdoptedTaskEndsAtItsFirstBufferAndLeavesItsPageToTheAdopter) {
  load("record_delay = 1\n");
  script(std::vector<double>(40, LOUD));
  const double a_time = page_time - 1;
  AlertGroup a_group{{"Tone9", "Medic 7", a_time, std::nullopt}};
  alerts.register_group(a_group);

  std::thread b([&] { run_alert(); });
  while (alerts.printed().find("Engine 5") == std::string::npos) pause_for(0.01);
  EXPECT_EQ(metrics.counts().alert_tasks_running, 1) << "B waits its record delay";
  double a_start = a_time;
  const StackingScan scan = alerts.stacking_scan(a_group, a_start, page_time + 0.5);
  b.join();
  EXPECT_EQ(metrics.counts().alert_tasks_running, 0) << "B ended, adopted";

  ASSERT_EQ(scan.outcome, StackingOutcome::adopted);
  EXPECT_TRUE(logged("killing alert thread - duplicated")) << console.str();
  EXPECT_TRUE(wav_files().empty());
  EXPECT_FALSE(logged("entry"));
  EXPECT_EQ(rearms_started, 0);

}

// The prealert is a task of its own, and the alert never waits for it:
// here it is run only after the page has been dispatched, its answer due
// hours later, so a task that waited for it would not get that far.
TEST_F(AlertTaskTest, APrealertThatHasNotAnsweredDelaysNoPhaseAndIsCountedWhenItAnswers) {
  load("ozl_tone_id = tone-17\ntext_emails = medic@engine5.test\ntext_email_send = before record\n");
  settings.change([](Settings& s) { s.ozl_api_key = "customer-key"; });
  service.timeout_seconds = 3600;  // no URL: the prealert fails at once when it runs
  script(std::vector<double>(10, LOUD));
  std::thread task([&] { run_alert(); });
  const auto dispatched = [&] { return log.send_log_data().find("RETURNING AND REMOVING") != std::string::npos; };
  for (int i = 0; i < 6000 && !dispatched(); ++i) pause_for(0.01);
  const bool dispatched_unanswered = dispatched();
  const bool sent_in_line = prealerts_counted().failed != 0;
  if (!sent_in_line) started_task(0)();  // the prealert, which lets a task that waits for it go on
  task.join();

  EXPECT_FALSE(sent_in_line);
  EXPECT_TRUE(dispatched_unanswered);
  EXPECT_TRUE(logged_in_order({"starting new alert", "[['Tone1', 'Engine 5', ", "recording audio Engine 5 ",
                               "done writing WAV Engine 5 ", "entry", "['Tone1', 'Engine 5', ",
                               "RETURNING AND REMOVING STUFF HERE", "mutation {addAlert("}))
      << console.str();
  const auto all = lines();
  const auto registered = std::find(all.begin(), all.end(), "starting new alert");
  const auto dispatched_entry = std::find(all.begin(), all.end(), "entry");
  ASSERT_TRUE(registered + 1 < all.end() && dispatched_entry + 1 < all.end());
  EXPECT_TRUE(registered[1].ends_with(", 0]]")) << "no id while the prealert has not answered: " << registered[1];
  EXPECT_TRUE(dispatched_entry[1].ends_with(", 0]")) << dispatched_entry[1];
  EXPECT_EQ(started.size(), 3u) << "the prealert, the before-record text e-mail, the audio alert";
  EXPECT_EQ(prealerts_counted().failed, 1u) << "counted by the prealert task";
}

TEST(PlaybackToken, OneTaskAtATimePlaysAndAnyTaskFreesIt) {
  PlaybackToken token;
  EXPECT_TRUE(token.take(0)) << "position 0 holds the token like any other";
  EXPECT_TRUE(token.take(0));
  EXPECT_FALSE(token.take(3));
  token.free();
  EXPECT_TRUE(token.take(3));
  EXPECT_FALSE(token.take(0));
}

TEST(RecordBuffers, WholeBuffersOf1024Frames) {
  const std::pair<double, std::size_t> cases[] = {{15, 161}, {120, 1291}, {0.2, 2},      {0.0929, 1},
                                                  {0.09, 0}, {0, 0},      {-3, 0}};
  for (const auto& [seconds, buffers] : cases) EXPECT_EQ(record_buffers(seconds), buffers) << seconds;
}

}  // namespace
}  // namespace korvane
