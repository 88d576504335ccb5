// A page through the whole alert pipeline as the status page's list of
// recent pages tells it: recording from its registration on, sending while
// a notice is still under way, then sent once a real mail server on loopback
// accepted its e-mail, or failed when a notice could not go out at all. The
// audio comes from a capture timeline the test fills while the task waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "alert/alert_list.hpp"
#include "alert/alert_task.hpp"
#include "alert/recent_pages.hpp"
#include "alert/recording.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/settings_file.hpp"
#include "detect/capture.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/templates.hpp"
#include "fake_audio.hpp"
#include "notify/paging_service.hpp"
#include "support.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr double LOUD = 1000;  // Hz
constexpr auto DEADLINE = std::chrono::seconds(30);

class RecentPagePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(work_.path());
    fs::create_directories("audio");
    smtp_.emplace("smtp_server.py", std::vector<std::string>{});
    settings_.change([&](Settings& s) {
      s.audio_threshold = 300;
      s.email_server = "localhost";
      s.email_port = smtp_->port();
      s.email_security = "none";
      s.email_authentication = 0;
      s.email_user = "monitor@korvane.test";
      s.email_from = "Station 7 <monitor@korvane.test>";
    });
  }
  void TearDown() override { fs::current_path(previous_); }

  void load(const std::string& lists) {
    const SettingsFile config = SettingsFile::parse(
        "[Tone1]\ndescription = Engine 5\natone = 853.2\nbtone = 1472.9\nrecord_seconds = 0.5\n" + lists);
    install_tone_tables(tones_, templates_, build_tone_tables(config), config);
  }

  PageState shown() const {
    const std::vector<RecentPage> pages = recent_.newest_first();
    if (pages.size() != 1) throw std::runtime_error(std::to_string(pages.size()) + " pages listed");
    return pages.front().state;
  }

  // Starts the page's alert task while no audio has followed the page yet,
  // checks it is listed as recording, lets the audio come and waits for the
  // task's end.
  void run_page() {
    std::thread task([this] { alert(context_, "Tone1", PageHeard{.captured_end = page_time_, .next_block = 0}); });
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    std::vector<RecentPage> at_registration;
    while (at_registration.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      at_registration = recent_.newest_first();
    }
    // A loud window ends the wait for audio, then 5 recorded buffers.
    for (int block = 0; block < 4; ++block) {
      std::vector<std::int16_t> samples = testing::sine_buffer(LOUD, CHUNK, 1);
      const auto sequence = static_cast<double>(timeline_.next_sequence());
      timeline_.append(samples, 1, page_time_ + (sequence + 1) * CHUNK / RATE);
    }
    task.join();
    ASSERT_EQ(at_registration.size(), 1u) << console_.str();
    EXPECT_EQ(page_state_text(at_registration.front().state), "recording");
  }

  ScratchFolder work_;
  fs::path previous_;
  std::optional<ServerProcess> smtp_;
  std::ostringstream console_;
  Logger log_{console_, work_.path(), now_seconds()};
  SharedSettings settings_;
  ToneTables tones_;
  ToneTemplates templates_;
  AlertList alerts_;
  testing::FakeAudio audio_;
  CaptureTimeline timeline_{RATE, CHUNK};
  std::atomic<int> output_device_{0};
  const double page_time_ = now_seconds();
  PlaybackToken playback_;
  ServiceEndpoint service_;
  bool ffmpeg_ = false;
  bool ffmpeg_amr_ = false;
  AlertRedundancy redundancy_;
  Metrics metrics_;
  RecentPages recent_;
  std::mutex kept_lock_;
  std::vector<std::function<void()>> kept_;  // tasks the alert started, run when the test says

  AlertContext context_{
      .log = log_,
      .settings = settings_,
      .tones = tones_,
      .templates = templates_,
      .alerts = alerts_,
      .audio = audio_,
      .timeline = timeline_,
      .output_device = output_device_,
      .playback = playback_,
      .service = service_,
      .ffmpeg = ffmpeg_,
      .ffmpeg_amr = ffmpeg_amr_,
      .redundancy = redundancy_,
      .metrics = metrics_,
      .recent = recent_,
      .start_task =
          [this](std::function<void()> work) {
            std::lock_guard hold(kept_lock_);
            kept_.push_back(std::move(work));
          },
      .start_rearm = [](std::function<void()>) {},
  };
};

TEST_F(RecentPagePipeline, APageIsRecordingThenSendingUntilTheServerAcceptsItsEMail) {
  load("text_emails = chief@e5.test\ntext_email_send = after record\n");
  ASSERT_NO_FATAL_FAILURE(run_page());

  ASSERT_EQ(kept_.size(), 1u) << "the after-record text e-mail, a task of its own\n" << console_.str();
  EXPECT_EQ(page_state_text(shown()), "sending") << "dispatched, its e-mail not yet sent";
  kept_.front()();
  EXPECT_EQ(page_state_text(shown()), "sent") << console_.str();
  const std::vector<nlohmann::json> messages = smtp_->events("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("rcpt_tos"), nlohmann::json::array({"chief@e5.test"}));
  EXPECT_EQ(recent_.newest_first().front().description, "Engine 5");
}

TEST_F(RecentPagePipeline, APageWhoseRecordingCannotBeMailedFails) {
  // Without the encoder there is no AMR file for the AMR list.
  load("amr_emails = pager@e5.test\n");
  ASSERT_NO_FATAL_FAILURE(run_page());

  EXPECT_EQ(page_state_text(shown()), "failed") << console_.str();
  EXPECT_TRUE(smtp_->events("message").empty());
}

}  // namespace
}  // namespace korvane
