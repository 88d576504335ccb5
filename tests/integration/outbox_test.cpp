// The outbox between a channel and a real server on loopback: a server that
// is down when the notice is sent gets it exactly once when it is back, an
// e-mail's parts that were accepted before are not sent again, and an FTP
// upload arrives byte for byte, and a webhook that was down gets its page
// once, from a file that does not hold its URL. The retry schedule runs on a clock the test
// moves; everything on the wire is real.
#include "notify/outbox.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/webhook.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Short sender timings for mail_or_queue, so the sender's own attempts against a closed port end
// quickly and the outbox takes over; with them the sender tries three times, as the parts test
// counts.
constexpr MailTimings QUICK{0.05, 2};

class OutboxDelivery : public ::testing::Test {
 protected:
  // Every relative path the tests use, "./audio" and OUTBOX_FOLDER among them, resolves inside the
  // scratch directory because the working directory changes first.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(work_.path());
    fs::create_directories("audio");
    settings_.change([](Settings& s) {
      s.email_server = "localhost";
      // Closed ports make each first send fail, so a message is queued until a test starts a real
      // server and moves the port in the settings.
      s.email_port = closed_port();
      s.email_security = "none";
      s.email_authentication = 0;
      s.email_user = "monitor@korvane.test";
      s.email_from = "Station 7 <monitor@korvane.test>";
      s.upload_ftp_server = "127.0.0.1";
      s.upload_ftp_port = closed_port();
      s.upload_ftp_username = "uploader";
      s.upload_ftp_password = "ftp-secret";
      s.upload_ftp_remote_path = "pages/";
    });
  }
  // Restores the working directory, so the next test does not run inside a directory that is about
  // to be removed.
  void TearDown() override { fs::current_path(previous_); }

  // Wires the outbox to real delivery. The attempt hook reads the fixture's settings and webhooks_
  // at each call, so a port or URL changed after queuing is seen by the next retry. The now hook
  // returns clock_, so only pass() makes retries fall due.
  OutboxHooks hooks() {
    return OutboxHooks{
        .attempt =
            [this](OutboxMessage& message) {
              return attempt_outbox_message(
                  settings_, log_, {.service = service_, .webhook_urls = [this] { return webhooks_; }, .mqtt = nullptr},
                  message);
            },
        .finished = [this](const OutboxMessage& message,
                           bool delivered) { count_outbox_outcome(metrics_, message, delivered); },
        .hours = [] { return 24.0; },
        .now = [this] { return clock_; },
    };
  }

  // Lets the clock pass `seconds` and the outbox retry whatever fell due.
  void pass(double seconds) {
    // retry_one is called until it reports nothing more to do, so every message that fell due by
    // the new time gets its attempt.
    clock_ += seconds;
    while (outbox_.retry_one()) {
    }
  }

  void start_smtp(const std::vector<std::string>& arguments = {}) {
    // Replaces any server started earlier, and with it the events recorded so far. The port is
    // stored in the settings, so the next attempt reaches the new server.
    smtp_.emplace("smtp_server.py", arguments);
    settings_.change([&](Settings& s) { s.email_port = smtp_->port(); });
  }

  // Collects the recorded messages that list `address` among their SMTP recipients. A message that
  // names it twice is collected twice. It needs start_smtp to have run first.
  std::vector<nlohmann::json> messages_to(const std::string& address) const {
    std::vector<nlohmann::json> found;
    for (const auto& message : smtp_->events("message")) {
      for (const auto& recipient : message.at("rcpt_tos")) {
        if (recipient == address) found.push_back(message);
      }
    }
    return found;
  }

  // Reads the outbox folder as stored on disk, which lets tests check how many files exist and
  // what they hold apart from the in-memory queue.
  std::vector<std::string> outbox_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(OUTBOX_FOLDER)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir work_;
  fs::path previous_;
  std::ostringstream console_;
  Logger log_{console_, work_.path() / "logfiles", 0};
  SharedSettings settings_;
  Metrics metrics_;
  ServiceEndpoint service_;
  std::vector<std::string> webhooks_;  // the webhook URLs in use
  // A fixed start time, so the retry schedule depends only on the seconds passed in pass().
  double clock_ = 1'714'571'110;
  // Declared after every member its hooks use, so those members are built before the outbox. The
  // hooks capture this and read the members only when they are called.
  Outbox outbox_{log_, metrics_, OUTBOX_FOLDER, hooks()};
  // Stays empty until start_smtp; messages_to dereferences it.
  std::optional<ServerProcess> smtp_;
};

TEST_F(OutboxDelivery, AnEMailToAServerThatIsDownArrivesOnceWhenItIsBack) {
  const std::string mp3 = "./audio/Loeschzug_Sued_2024_05_01_13_45_10.mp3";
  write_file(mp3, std::string("ID3\x03\x00 recording", 15));
  std::string crew;
  // One hundred recipients with non-ASCII display names and a trailing comma. The outcome must
  // still be a single message that lists all hundred.
  for (int i = 0; i < 100; ++i) crew += "Crew Zoë " + std::to_string(i) + " <crew" + std::to_string(i) + "@e5.test>,";

  const SendResult result = mail_or_queue(&outbox_, settings_, log_, metrics_, MailKind::mp3, crew,
                                          "Löschzug Süd paged", "Listen: " + mp3, mp3, "mp3_emails of Löschzug Süd",
                                          QUICK);
  EXPECT_EQ(result.status, SendStatus::queued);
  EXPECT_TRUE(result.handed_over());
  EXPECT_NE(console_.str().find("max retries exceeded, failed to send email"), std::string::npos)
      << "the sender's own lines stay as they were";
  EXPECT_EQ(outbox_files().size(), 1u);
  // A queued mail does not count as failed, unlike the missing recording below, which does.
  EXPECT_EQ(metrics_.counts().mails[static_cast<std::size_t>(MailKind::mp3)].failed, 0u) << "not failed: waiting";

  pass(30);  // still down
  EXPECT_EQ(outbox_.size(), 1u);
  start_smtp();
  // The first retry fell at 30 s and found the server down. The next is due 60 s after it, at 90
  // s, so at 89 s nothing is sent yet.
  pass(59);
  EXPECT_EQ(outbox_.size(), 1u) << "the second retry is due 60 s after the first";
  EXPECT_TRUE(smtp_->events("message").empty());
  pass(1);

  EXPECT_EQ(outbox_.size(), 0u) << console_.str();
  EXPECT_TRUE(outbox_files().empty());
  const auto messages = smtp_->events("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.at(0).at("rcpt_tos").size(), 100u);
  EXPECT_EQ(messages.at(0).at("subject"), "Löschzug Süd paged");
  const MetricCounts counts = metrics_.counts();
  EXPECT_EQ(counts.mails[static_cast<std::size_t>(MailKind::mp3)].sent, 1u);
  EXPECT_EQ(counts.outbox_delivered, 1u);
  // The accepted message has left the queue, so an hour of passing time sends nothing more.
  pass(3600);
  EXPECT_EQ(smtp_->events("message").size(), 1u) << "never again once accepted";
}

// Some transactions of a message accepted, one refused: the sender's own
// attempts send the accepted ones again (as they always have), the outbox
// never does.
TEST_F(OutboxDelivery, PartsAcceptedBeforeTheOutboxTookOverAreNotSentAgain) {
  // Each row names a sequential-send mode, the recipients, the one address the server refuses, the
  // one it accepts, and the MailProgress the outbox must record for that mode. The progress is
  // compared as a whole.
  const struct {
    const char* send_sequential;
    const char* to;
    const char* refused;
    const char* accepted;
    MailProgress noted;
  } cases[] = {
      {"all", "chief@e5.test, night@e5.test", "night@e5.test", "chief@e5.test", {false, {"chief@e5.test"}}},
      {"Verizon", "chief@e5.test, 5551230000@vtext.com", "5551230000@vtext.com", "chief@e5.test", {true, {}}},
  };
  for (const auto& [send_sequential, to, refused, accepted, noted] : cases) {
    SCOPED_TRACE(send_sequential);
    settings_.change([&](Settings& s) { s.email_send_sequential = send_sequential; });
    // The refused address is rejected while every other recipient is accepted.
    start_smtp({"--refuse", refused});

    const SendResult result = mail_or_queue(&outbox_, settings_, log_, metrics_, MailKind::text, to, "Engine 5",
                                            "Page received", "", "text_emails of Engine 5", QUICK);
    ASSERT_EQ(result.status, SendStatus::queued);
    // Before queuing, each of the sender's own attempts sent the accepted recipient's copy again.
    EXPECT_EQ(messages_to(accepted).size(), 3u) << "each attempt of the sender sends again";
    ASSERT_EQ(outbox_.waiting().size(), 1u);
    EXPECT_TRUE(outbox_.waiting().at(0).mail.progress == noted);

    // The new server starts with no recorded events, so any later message to the accepted address
    // could only come from the outbox.
    start_smtp();  // a new server that takes everyone
    pass(30);
    EXPECT_EQ(outbox_.size(), 0u);
    EXPECT_TRUE(messages_to(accepted).empty());
    EXPECT_EQ(messages_to(refused).size(), 1u);
    // Moves the clock on and lets anything still due go out before the next row reuses the same
    // outbox.
    pass(3600);
  }
}

TEST_F(OutboxDelivery, AnAudioAlertTheServiceRefusedGoesOutWithItsPrealertIdAtARetry) {
  const ScopedEnvironment trust("KORVANE_CA_FILE", test_certificates().ca.string());
  write_file("./audio/Engine_5_1.mp3", std::string("ID3\x04\x00\xff\xfb\x90\x00\x3e\x3f", 11));
  const std::string accepted = R"({"data": {"addAlert": {"_id": "pre-1", "audioUrl": "https://x.test/a.mp3"}}})";
  const fs::path script = fs::absolute("script.json");
  write_file(script, nlohmann::json::array({{{"status", 500}, {"body", "busy"}}, {{"status", 200}, {"body", accepted}}})
                         .dump());
  const auto& certificates = test_certificates();
  ServerProcess service("service_server.py", {"--cert", certificates.server_certificate.string(), "--key",
                                              certificates.server_key.string(), "--script", script.string()});
  service_.url = "https://localhost:" + std::to_string(service.port()) + "/kvn";
  service_.timeout_seconds = 2;
  settings_.change([](Settings& s) { s.ozl_api_key = "customer-api-key"; });

  OutboxMessage message;
  message.kind = OutboxKind::audio_alert;
  message.audio_alert = {.pager_group = "tone-17", .alert_time = 1714567890.9, .audio_file = "./audio/Engine_5_1.mp3",
                         .prealert_id = "pre-1"};
  ASSERT_TRUE(outbox_.queue(message));
  pass(30);
  EXPECT_EQ(outbox_.size(), 1u) << "the service answered 500";
  pass(60);
  // The retry at 30 s got the 500. The retry at 90 s was accepted.
  EXPECT_EQ(outbox_.size(), 0u);

  const auto requests = service.events("request");
  ASSERT_EQ(requests.size(), 2u);
  // Both requests carry the prealert id and the recording in Base64, so the id is kept across
  // retries.
  for (const auto& request : requests) {
    const std::string query = nlohmann::json::parse(request.at("body").get<std::string>()).at("query");
    EXPECT_NE(query.find("_id: \"pre-1\", kvnReceivedDate: \"2024-05-01T12:51:30Z\""), std::string::npos) << query;
    EXPECT_NE(query.find("audio: \"SUQzBAD/+5AAPj8=\""), std::string::npos) << query;
  }
  // Two requests were made, but the alert is counted as sent once.
  EXPECT_EQ(metrics_.counts().service_requests[static_cast<std::size_t>(ServiceRequest::audio_alert)].sent, 1u);
}

TEST_F(OutboxDelivery, AnUploadToAServerThatIsDownArrivesWhenItIsBack) {
  const std::string first = "./audio/Engine_5_1.mp3";
  const std::string second = "./audio/Rescue_2_1.mp3";
  write_file(first, "first recording");
  // The second file is large enough that its transfer takes many blocks, and it must still arrive
  // byte for byte.
  write_file(second, std::string(300000, 'r'));

  Settings settings = settings_.copy();
  EXPECT_EQ(upload_or_queue(&outbox_, log_, metrics_, settings, {first, second}).status, SendStatus::queued);
  EXPECT_EQ(outbox_files().size(), 1u);
  // Neither the file name nor its contents hold the password. The retry takes the credentials, and
  // the port changed below, from the current settings.
  EXPECT_EQ(outbox_files().at(0).find("ftp-secret"), std::string::npos);
  EXPECT_EQ(read_file(fs::path(OUTBOX_FOLDER) / outbox_files().at(0)).find("ftp-secret"), std::string::npos)
      << "no credential is stored";

  TempDir root;
  fs::create_directories(root.path() / "pages");
  ServerProcess ftp("ftp_server.py",
                    {"--root", root.path().string(), "--user", "uploader", "--password", "ftp-secret"});
  settings_.change([&](Settings& s) { s.upload_ftp_port = ftp.port(); });
  pass(30);

  EXPECT_EQ(outbox_.size(), 0u);
  EXPECT_EQ(read_file(root.path() / "pages" / "Engine_5_1.mp3"), "first recording");
  EXPECT_EQ(read_file(root.path() / "pages" / "Rescue_2_1.mp3"), std::string(300000, 'r'));
  // One upload of two files counts as one sent upload.
  EXPECT_EQ(metrics_.counts().uploads.sent, 1u);
}

// A server that takes the connection and never says a word: each attempt
// ends at its time-out, and neither the sender nor the retry task is held.
TEST_F(OutboxDelivery, AServerThatNeverAnswersHoldsNothingAndTheMessageGoesOnceAnotherAnswers) {
  // Accepts connections and never answers, so each attempt can end only at a time-out.
  SilentPort tarpit;
  settings_.change([&](Settings& s) { s.email_port = tarpit.port(); });
  ASSERT_EQ(mail_or_queue(&outbox_, settings_, log_, metrics_, MailKind::text, "medic@e5.test", "Engine 5",
                          "Page received", "", "text_emails of Engine 5", QUICK)
                .status,
            SendStatus::queued);
  pass(30);  // one retry, ended by the sender's own 10-s time-out
  ASSERT_EQ(outbox_.size(), 1u);
  // attempts counts only the outbox's own retries; the sender's tries before queuing are not in
  // it.
  EXPECT_EQ(outbox_.waiting().at(0).attempts, 1);
  start_smtp();
  // The second retry, 60 s after the first, reaches the real server.
  pass(60);
  EXPECT_EQ(outbox_.size(), 0u);
  EXPECT_EQ(messages_to("medic@e5.test").size(), 1u);
}

TEST_F(OutboxDelivery, ARecordingThatIsNotThereIsNotQueued) {
  const SendResult result = mail_or_queue(&outbox_, settings_, log_, metrics_, MailKind::amr, "chief@e5.test",
                                          "Engine 5", "", "./audio/never_made.amr", "amr_emails of Engine 5", QUICK);
  // A recording that does not exist fails at once, is never queued, and counts as failed.
  EXPECT_EQ(result.status, SendStatus::failed);
  EXPECT_EQ(outbox_.size(), 0u);
  EXPECT_EQ(metrics_.counts().mails[static_cast<std::size_t>(MailKind::amr)].failed, 1u);
}

TEST_F(OutboxDelivery, AWebhookThatWasDownGetsThePageOnceAndTheFileHoldsNoToken) {
  const ScopedEnvironment trust("KORVANE_CA_FILE", test_certificates().ca.string());
  const std::string mp3 = "./audio/Engine_5_1.mp3";
  write_file(mp3, std::string("ID3\x04\x00\xff\xfb\x90\x00", 9));
  const fs::path script = fs::absolute("webhook_script.json");
  // Three refusals for the sender's own attempts and the first retry.
  write_file(script, R"([{"status": 503}, {"status": 503}, {"status": 503}, {"status": 503}, {"status": 200}])");
  const auto& certificates = test_certificates();
  ServerProcess receiver("webhook_server.py",
                         {"--secret", "s3cret", "--script", script.string(), "--cert",
                          certificates.server_certificate.string(), "--key", certificates.server_key.string()});
  // The token sits in the URL's query. The outbox must not write it to disk.
  const std::string url = "https://localhost:" + std::to_string(receiver.port()) + "/hook?token=never-on-disk";
  settings_.change([](Settings& s) { s.webhook_secret = "s3cret"; });
  const PageEvent event{.kind = PageEventKind::recorded,
                        .toneset = "Tone1",
                        .description = "Engine 5",
                        .on_air = 1714567890.9,
                        .instance = "Station 7",
                        .role = "primary",
                        .recording = EventRecording{.file = mp3, .duration_seconds = 1, .size_bytes = 9}};

  const SendResult result = webhook_or_queue(&outbox_, log_, metrics_, url, "s3cret", event);
  ASSERT_EQ(result.status, SendStatus::queued) << console_.str();
  ASSERT_EQ(outbox_files().size(), 1u);
  const std::string stored = read_file(fs::path(OUTBOX_FOLDER) / outbox_files().front());
  EXPECT_EQ(stored.find("never-on-disk"), std::string::npos) << stored;
  // The stored file holds a digest of the URL instead. A retry finds the URL again by comparing
  // this digest with the URLs the webhook_urls hook gives at that moment.
  EXPECT_NE(stored.find(webhook_digest(url)), std::string::npos);
  // The outbox reports the queued notice's recording, by file name, as in use.
  EXPECT_EQ(outbox_.recordings_in_use(), std::set<std::string>{"Engine_5_1.mp3"});

  pass(30);  // the URL is in no setting now: nothing is sent
  // All three requests came from the sender's own attempts; the retry made none.
  EXPECT_EQ(receiver.events("request").size(), 3u);
  EXPECT_NE(console_.str().find("in no setting or tone set now"), std::string::npos);
  // The URL is now among the webhook URLs again, next to one whose digest does not match.
  webhooks_ = {"https://other.example/x", url};
  pass(60);
  EXPECT_EQ(outbox_.size(), 1u) << "the receiver answered 503 once more";
  pass(120);
  // The next retry falls due within these 120 s and gets the fifth answer, a 200.
  EXPECT_EQ(outbox_.size(), 0u) << console_.str();

  const auto requests = receiver.events("request");
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests.back().at("signature_valid"));
  EXPECT_EQ(requests.back().at("notice"), event_json(event));
  // The audio size matches the nine bytes written to the recording.
  EXPECT_EQ(requests.back().at("audio").at("size"), 9u);
  const auto webhook = static_cast<std::size_t>(PageChannelKind::webhook);
  EXPECT_EQ(metrics_.counts().channel_notices[webhook].sent, 1u);
  // Refused attempts before the final delivery do not count as failed.
  EXPECT_EQ(metrics_.counts().channel_notices[webhook].failed, 0u);
  pass(3600);
  EXPECT_EQ(receiver.events("request").size(), 5u) << "never again once accepted";
}

}  // namespace
}  // namespace korvane
