// A page through the whole alert pipeline as the status page's list of
// recent pages tells it: recording from its registration on, sending while
// a notice is still under way, then sent once a real mail server on loopback
// accepted its e-mail, or failed when a notice could not go out at all; and
// the order of a page's recordings and e-mails: the MP3 e-mail does not wait
// for the AMR file, the AMR e-mail does; a page's webhooks hear of it when
// it is found and get its MP3 file once recorded. The audio comes from a
// capture timeline the test fills while the task waits.
#include "alert/recent_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "alert/alert_list.hpp"
#include "alert/alert_task.hpp"
#include "alert/recording.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/settings_file.hpp"
#include "detect/capture.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/tone_arming.hpp"
#include "fake_audio.hpp"
#include "notify/paging_service.hpp"
#include "support.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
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
    tones_.install(build_tone_snapshot(config), config);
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
    std::thread task([this] { run_alert(); });
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    std::vector<RecentPage> at_registration;
    while (at_registration.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      at_registration = recent_.newest_first();
    }
    let_the_audio_come();
    task.join();
    ASSERT_EQ(at_registration.size(), 1u) << console_.str();
    EXPECT_EQ(page_state_text(at_registration.front().state), "recording");
  }

  void run_alert() { alert(context_, "Tone1", PageHeard{.captured_end = page_time_, .next_block = 0}); }

  // A loud window ends the wait for audio, then 5 recorded buffers.
  void let_the_audio_come() {
    for (int block = 0; block < 4; ++block) {
      std::vector<std::int16_t> samples = test_support::sine_buffer(LOUD, CHUNK, 1);
      const auto sequence = static_cast<double>(timeline_.next_sequence());
      timeline_.append(samples, 1, page_time_ + (sequence + 1) * CHUNK / RATE);
    }
  }

  TempDir work_;
  fs::path previous_;
  std::optional<ServerProcess> smtp_;
  std::ostringstream console_;
  Logger log_{console_, work_.path(), now_seconds()};
  SharedSettings settings_;
  ToneTables tones_;
  ToneArming arming_;
  AlertList alerts_;
  test_support::FakeAudio audio_;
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
      .arming = arming_,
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

// The MP3 e-mail goes out while the AMR file is still being made, here by
// a stand-in for Korvane's own AMR encoder that the test holds; the AMR
// e-mail waits for the file. ffmpeg itself writes the MP3 file.
class AmrMadeMeanwhile : public RecentPagePipeline {
 protected:
  static constexpr auto HELD_AT_MOST = std::chrono::seconds(60);  // beyond DEADLINE: a wait for it fails the test

  void SetUp() override {
    RecentPagePipeline::SetUp();
    ffmpeg_ = true;
    context_.own_amr_encoder = [released = released_](const fs::path&, const fs::path& amr) {
      if (released.wait_for(HELD_AT_MOST) != std::future_status::ready) return false;
      if (!released.get()) throw std::runtime_error("the AMR encoder failed");
      std::ofstream(amr, std::ios::binary) << "#!AMR\n";
      return true;
    };
  }

  // The extension of each accepted message's attachment, in arrival order.
  std::vector<std::string> attachments() const {
    std::vector<std::string> found;
    for (const nlohmann::json& message : smtp_->events("message")) {
      for (const nlohmann::json& part : message.at("parts")) {
        const nlohmann::json& name = part.at("filename");
        if (name.is_string()) found.push_back(fs::path(name.get<std::string>()).extension().string());
      }
    }
    return found;
  }

  bool mailed_within_deadline(std::size_t messages) const {
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (attachments().size() < messages) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::promise<bool> release_;  // true: the AMR file is written; false: its encoding fails
  std::shared_future<bool> released_ = release_.get_future().share();
};

TEST_F(AmrMadeMeanwhile, TheMp3EMailGoesOutBeforeTheAmrIsMadeAndTheAmrEMailOnceItIs) {
  load("mp3_emails = chief@e5.test\namr_emails = pager@e5.test\n");
  std::thread task([this] { run_alert(); });
  let_the_audio_come();
  const bool mp3_mailed_while_held = mailed_within_deadline(1);
  const std::vector<std::string> while_held = attachments();
  release_.set_value(true);
  task.join();

  EXPECT_TRUE(mp3_mailed_while_held) << console_.str();
  EXPECT_EQ(while_held, std::vector<std::string>{".mp3"});
  EXPECT_EQ(attachments(), (std::vector<std::string>{".mp3", ".amr"}));
  EXPECT_EQ(console_.str().find("Email not sent"), std::string::npos)
      << "the AMR e-mail was tried before its file was made\n" << console_.str();
  EXPECT_EQ(page_state_text(shown()), "sent");
}

TEST_F(AmrMadeMeanwhile, AnAmrThatCannotBeMadeLeavesTheMp3EMailSentAndTheAmrEMailFailed) {
  load("mp3_emails = chief@e5.test\namr_emails = pager@e5.test\n");
  std::thread task([this] { run_alert(); });
  let_the_audio_come();
  const bool mp3_mailed_while_held = mailed_within_deadline(1);
  release_.set_value(false);
  task.join();

  EXPECT_TRUE(mp3_mailed_while_held) << console_.str();
  EXPECT_EQ(attachments(), std::vector<std::string>{".mp3"});
  EXPECT_NE(console_.str().find("the AMR encoder failed"), std::string::npos) << console_.str();
  EXPECT_NE(console_.str().find("max retries exceeded, failed to send email"), std::string::npos) << console_.str();
  EXPECT_EQ(page_state_text(shown()), "failed");
}

// A page's webhooks, at a receiver that takes every request; the MP3 file
// comes from ffmpeg, the AMR file at once.
class PageWebhooks : public AmrMadeMeanwhile {
 protected:
  void SetUp() override {
    AmrMadeMeanwhile::SetUp();
    write_file(work_.path() / "webhook_script.json", R"([{"status": 200}])");
    const auto& certificates = test_certificates();
    receiver_.emplace("webhook_server.py", std::vector<std::string>{"--secret", "Station 7 secret", "--script",
                                                                    (work_.path() / "webhook_script.json").string(),
                                                                    "--cert", certificates.server_certificate.string(),
                                                                    "--key", certificates.server_key.string()});
    base_ = "https://localhost:" + std::to_string(receiver_->port());
    settings_.change([&](Settings& s) {
      s.webhook_urls = base_ + "/everyone";
      s.webhook_secret = "Station 7 secret";
      s.instance_id = "Station 7";
      s.mp3_bitrate = "32k";
    });
    load("webhook_urls = " + base_ + "/engine-5\n");
    release_.set_value(true);
  }

  // Runs the page's alert task to its end, then the notice tasks it started.
  void run_page_and_its_notices(std::size_t notices) {
    std::thread task([this] { run_alert(); });
    let_the_audio_come();
    task.join();
    ASSERT_EQ(kept_.size(), notices) << "the events to send, tasks of their own\n" << console_.str();
    for (const auto& send : kept_) send();
  }

  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  std::optional<ServerProcess> receiver_;
  std::string base_;
};

// The tone set's own webhook wins over config.cfg's; it gets the found page
// as JSON and then the recorded page with the MP3 file ffmpeg wrote, both
// signed with the secret of config.cfg.
TEST_F(PageWebhooks, APageGoesToItsWebhookWhenFoundAndAgainWithItsRecording) {
  ASSERT_NO_FATAL_FAILURE(run_page_and_its_notices(2));

  const std::vector<nlohmann::json> requests = receiver_->events("request");
  ASSERT_EQ(requests.size(), 2u) << console_.str();
  for (const nlohmann::json& request : requests) {
    EXPECT_EQ(request.at("path"), "/engine-5");
    EXPECT_TRUE(request.at("signature_valid"));
    EXPECT_EQ(request.at("notice").at("toneset"), "Tone1");
    EXPECT_EQ(request.at("notice").at("description"), "Engine 5");
    EXPECT_EQ(request.at("notice").at("instance"), "Station 7");
    EXPECT_EQ(request.at("notice").at("role"), "primary");
    EXPECT_DOUBLE_EQ(request.at("notice").at("on_air_epoch").get<double>(), page_time_);
  }
  EXPECT_EQ(requests[0].at("korvane_event"), "page");
  EXPECT_FALSE(requests[0].contains("audio"));
  EXPECT_EQ(requests[1].at("korvane_event"), "page.recorded");
  const nlohmann::json& audio = requests[1].at("audio");
  const fs::path mp3 = fs::path("audio") / audio.at("filename").get<std::string>();
  ASSERT_TRUE(fs::exists(mp3)) << audio.dump();
  EXPECT_EQ(audio.at("size"), fs::file_size(mp3));
  EXPECT_EQ(read_file(audio.at("saved").get<std::string>()), read_file(mp3));
  EXPECT_EQ(requests[1].at("notice").at("recording").at("size_bytes"), fs::file_size(mp3));
  EXPECT_GT(requests[1].at("notice").at("recording").at("duration_seconds").get<double>(), 0.3);
  EXPECT_EQ(page_state_text(shown()), "sent");
  const auto webhook = static_cast<std::size_t>(PageChannelKind::webhook);
  EXPECT_EQ(metrics_.counts().channel_notices[webhook].sent, 2u);
}

// Two instances on one channel: a backup sends no found event, and its
// recorded event only when the duplicate check leaves it the page; either
// way the receiver gets the page from one instance only.
TEST_F(PageWebhooks, ABackupSendsOnlyTheRecordedEventOfAPageLeftToIt) {
  const struct {
    const char* name;
    bool left_to_this_backup;
    std::size_t requests;
  } cases[] = {{"the primary sent it", false, 0}, {"the primary was silent", true, 1}};
  for (const auto& [name, left_to_this_backup, expected] : cases) {
    SCOPED_TRACE(name);
    kept_.clear();
    const std::size_t before = receiver_->events("request").size();
    redundancy_.redundant = true;
    redundancy_.redundant_delay = 1;
    redundancy_.duplicate_check = [left = left_to_this_backup](const AlertGroup& own, double) {
      return left ? own : AlertGroup{};
    };
    ASSERT_NO_FATAL_FAILURE(run_page_and_its_notices(expected));

    const std::vector<nlohmann::json> requests = receiver_->events("request");
    ASSERT_EQ(requests.size() - before, expected) << console_.str();
    if (expected == 1) {
      EXPECT_EQ(requests.back().at("korvane_event"), "page.recorded");
      EXPECT_EQ(requests.back().at("notice").at("role"), "backup");
      EXPECT_TRUE(requests.back().at("signature_valid"));
    }
  }
}

// A page's push services, at one stand-in of all four services: its tone
// set names two of the three set up and the priority of each; a priority
// out of range is logged and config.cfg's is used.
class PagePushServices : public PageWebhooks {
 protected:
  void SetUp() override {
    PageWebhooks::SetUp();
    const auto& certificates = test_certificates();
    services_.emplace(
        "push_server.py",
        std::vector<std::string>{"--cert", certificates.server_certificate.string(), "--key",
                                 certificates.server_key.string(), "--pushover-token", TOKEN, "--pushover-user", USER,
                                 "--ntfy-token", TOKEN, "--telegram-token", "1:unused", "--telegram-chat", "1",
                                 "--discord-path", "/api/webhooks/1/t0k3n"});
    const std::string base = "https://localhost:" + std::to_string(services_->port());
    settings_.change([&](Settings& s) {
      s.webhook_urls.clear();
      s.pushover_token = TOKEN;
      s.pushover_user = USER;
      s.pushover_url = base;
      s.ntfy_topic = "wache-sued-7";
      s.ntfy_token = TOKEN;
      s.ntfy_url = base;
      s.discord_webhook_url = base + "/api/webhooks/1/t0k3n";
    });
    load("push_services = ntfy, pushover\nntfy_priority = 5\npushover_priority = 9\n");
  }

  static constexpr const char* TOKEN = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
  static constexpr const char* USER = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
  std::optional<ServerProcess> services_;
};

TEST_F(PagePushServices, APageGoesToTheServicesItsToneSetNamesWithItsPriorities) {
  ASSERT_NO_FATAL_FAILURE(run_page_and_its_notices(3));

  const std::vector<nlohmann::json> requests = services_->events("request");
  ASSERT_EQ(requests.size(), 3u) << "Pushover found; ntfy found and recorded; no Discord\n" << console_.str();
  for (const nlohmann::json& request : requests)
    EXPECT_EQ(request.value("problems", nlohmann::json::array()), nlohmann::json::array()) << request.dump();
  EXPECT_EQ(requests[0].at("seen").at("priority"), 1) << "config.cfg's, as the tone set's 9 is out of range";
  EXPECT_EQ(requests[0].at("seen").at("title"), "Page: Engine 5");
  EXPECT_EQ(requests[1].at("method"), "POST");
  EXPECT_EQ(requests[1].at("seen").at("priority"), "5");
  EXPECT_EQ(requests[2].at("method"), "PUT");
  const fs::path mp3 = fs::path("audio") / requests[2].at("seen").at("filename").get<std::string>();
  EXPECT_TRUE(fs::exists(mp3));
  EXPECT_GT(requests[2].at("seen").at("attachment").at("mp3").at("frames").get<int>(), 10);
  EXPECT_THAT(console_.str(), HasSubstr("Tone1: pushover_priority"));
  EXPECT_THAT(console_.str(), HasSubstr("using the one of config.cfg"));
  EXPECT_EQ(receiver_->events("request").size(), 0u) << "no webhook left in config.cfg";
  EXPECT_EQ(metrics_.counts().channel_notices[static_cast<std::size_t>(PageChannelKind::ntfy)].sent, 2u);
  EXPECT_EQ(metrics_.counts().channel_notices[static_cast<std::size_t>(PageChannelKind::pushover)].sent, 1u);
  EXPECT_EQ(page_state_text(shown()), "sent");
}

}  // namespace
}  // namespace korvane
