// The outbox without a network: its file form read back and refused, the
// retry schedule on a clock the test moves, expiry, the pick-up after a
// restart, files that cannot be used, a disk that refuses the file, and the
// recordings housekeeping must keep. Real servers behind the retries are the
// integration tests' (outbox_test.cpp there).
#include "notify/outbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <utility>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test_support::listing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr double QUEUED_AT = 1'714'571'110.25;  // 1 May 2024

OutboxMessage mp3_mail() {
  OutboxMessage message;
  message.kind = OutboxKind::mail;
  message.queued_at = QUEUED_AT;
  std::string to;
  for (int i = 0; i < 100; ++i) to += "Zoë Müller " + std::to_string(i) + " <crew" + std::to_string(i) + "@e5.test>,";
  message.mail = {.to = to,
                  .subject = "Löschzug Süd paged at 14:03:27 on 12/14/23",
                  .body = "Listen: ./audio/Engine_5_2023_12_14_14_03_27.mp3\n\"quoted\" \\ back",
                  .attach = "./audio/Engine_5_2023_12_14_14_03_27.mp3",
                  .list = "mp3_emails of Löschzug Süd",
                  .count_as = "mp3",
                  .progress = {.group_sent = true, .individuals_sent = {"5551230000@vtext.com"}}};
  return message;
}

OutboxMessage text_mail(const std::string& subject) {
  OutboxMessage message;
  message.mail.to = "medic@e5.test";
  message.mail.subject = subject;
  message.mail.body = "Page received";
  message.mail.count_as = "text";
  return message;
}

OutboxMessage upload() {
  OutboxMessage message;
  message.kind = OutboxKind::upload;
  message.queued_at = QUEUED_AT;
  message.attempts = 3;
  message.last_attempt_at = QUEUED_AT + 210;
  message.upload.files = {"./audio/Engine_5_1.mp3", "audio/Rescue_2_1.mp3"};
  return message;
}

OutboxMessage audio_alert(PrealertId id) {
  OutboxMessage message;
  message.kind = OutboxKind::audio_alert;
  message.queued_at = QUEUED_AT;
  message.audio_alert = {.pager_group = "tone-17",
                         .alert_time = QUEUED_AT - 60.5,
                         .audio_file = "./audio/Engine_5_1.mp3",
                         .prealert_id = std::move(id)};
  return message;
}

OutboxMessage webhook(PageEventKind kind) {
  OutboxMessage message;
  message.kind = OutboxKind::webhook;
  message.queued_at = QUEUED_AT;
  message.webhook.target = "sha256:3b1b";
  message.webhook.event = {.kind = kind,
                           .toneset = "Tone3",
                           .description = "Löschzug \"Süd\"",
                           .on_air = QUEUED_AT - 30.25,
                           .instance = "Wache 7",
                           .role = "backup",
                           .recording = std::nullopt};
  if (kind == PageEventKind::recorded)
    message.webhook.event.recording =
        EventRecording{.file = "./audio/Loeschzug_Sued_1.mp3", .duration_seconds = 31.5, .size_bytes = 126044};
  return message;
}

// The same event for the MQTT broker, or for a push service with the
// priority its tone set gave, if any.
OutboxMessage mqtt(PageEventKind kind) {
  OutboxMessage message = webhook(kind);
  message.kind = OutboxKind::mqtt;
  message.mqtt.event = std::exchange(message.webhook, {}).event;
  return message;
}

OutboxMessage push(PageEventKind kind, std::optional<int> priority) {
  OutboxMessage message = webhook(kind);
  message.kind = OutboxKind::push;
  message.push = {.service = "ntfy", .priority = priority, .event = std::exchange(message.webhook, {}).event};
  return message;
}

TEST(OutboxFile, EveryKindReadsBackAsItWasWritten) {
  for (const OutboxMessage& message :
       {mp3_mail(), text_mail("Engine 5"), upload(), audio_alert("pre-1"), audio_alert(std::nullopt),
        webhook(PageEventKind::found), webhook(PageEventKind::recorded), mqtt(PageEventKind::recorded),
        push(PageEventKind::found, -2), push(PageEventKind::recorded, std::nullopt)}) {
    const std::string text = outbox_file_text(message);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(read_outbox_file_text(text) == message) << text;
  }
}

TEST(OutboxFile, AFileThatIsNotAnOutboxMessageIsRefusedWithTheReason) {
  const std::string good = outbox_file_text(mp3_mail());
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "not a JSON object"},
      {good.substr(0, good.size() / 2), "not a JSON object"},
      {"[1, 2]", "not a JSON object"},
      {std::string(OUTBOX_FILE_LIMIT + 1, ' '), "larger than"},
      {std::string(500000, '[') + std::string(500000, ']'), "not a JSON object"},
      {"{\"a\":" + std::string(400000, '[') + std::string(400000, ']') + "}", "\"korvane_outbox\" is missing"},
      {with("\"korvane_outbox\": 1", "\"korvane_outbox\": 2"), "another version"},
      {with("\"kind\": \"mail\"", "\"kind\": \"fax\""), "unknown"},
      {with("\"queued_at\": ", "\"queued_at\": -"), "not a time"},
      {with("\"attempts\": 0", "\"attempts\": -1"), "not a count"},
      {with("\"attempts\": 0", "\"attempts\": \"0\""), "not a count"},
      {with("\"subject\"", "\"topic\""), "\"subject\" is missing"},
      {with("\"group_sent\": true", "\"group_sent\": 1"), "true or false"},
      {with("./audio/Engine_5_2023_12_14_14_03_27.mp3\",\n", "../config.cfg\",\n"), "not a recording"},
      {with("./audio/Engine_5_2023_12_14_14_03_27.mp3\",\n", "./audio/../config.cfg\",\n"), "not a recording"},
      {with("./audio/Engine_5_2023_12_14_14_03_27.mp3\",\n", "/etc/shadow\",\n"), "not a recording"},
      {with("./audio/Engine_5_2023_12_14_14_03_27.mp3\",\n", "./audio/sub/x.mp3\",\n"), "not a recording"},
      {with("./audio/Engine_5_2023_12_14_14_03_27.mp3\",\n", "./audio/\",\n"), "not a recording"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      read_outbox_file_text(text);
      ADD_FAILURE() << "read: " << text.substr(0, 200);
    } catch (const OutboxFileError& refused) {
      EXPECT_NE(std::string(refused.what()).find(reason), std::string::npos) << refused.what();
    }
  }
  std::string upload_text = outbox_file_text(upload());
  upload_text.replace(upload_text.find("audio/Rescue_2_1.mp3"), 20, "audio/..");
  EXPECT_THROW(read_outbox_file_text(upload_text), OutboxFileError);
  std::string alert_text = outbox_file_text(audio_alert("pre-1"));
  alert_text.replace(alert_text.find("\"pre-1\""), 7, "17");
  EXPECT_THROW(read_outbox_file_text(alert_text), OutboxFileError);

  const std::string recorded = outbox_file_text(webhook(PageEventKind::recorded));
  for (const auto& [from, to] :
       std::initializer_list<std::pair<std::string, std::string>>{{"\"page.recorded\"", "\"page.deleted\""},
                                                                  {"./audio/Loeschzug_Sued_1.mp3", "../config.cfg"},
                                                                  {"126044", "-1"},
                                                                  {"\"target\"", "\"url\""}}) {
    std::string text = recorded;
    text.replace(text.find(from), from.size(), to);
    EXPECT_THROW(read_outbox_file_text(text), OutboxFileError) << to;
  }
  const std::string pushed = outbox_file_text(push(PageEventKind::recorded, 5));
  for (const auto& [from, to] :
       std::initializer_list<std::pair<std::string, std::string>>{{"\"priority\": 5", "\"priority\": \"5\""},
                                                                  {"\"priority\": 5", "\"priority\": 5.5"},
                                                                  {"\"service\"", "\"channel\""},
                                                                  {"./audio/Loeschzug_Sued_1.mp3", "/etc/passwd"},
                                                                  {"\"page.recorded\"", "\"test\""}}) {
    std::string text = pushed;
    ASSERT_NE(text.find(from), std::string::npos) << from;
    text.replace(text.find(from), from.size(), to);
    EXPECT_THROW(read_outbox_file_text(text), OutboxFileError) << to;
  }
}

TEST(OutboxFile, OnlyPlainNamesInTheAudioFolderAreRecordings) {
  const struct {
    const char* path;
    bool recording;
  } cases[] = {{"./audio/Engine_5.mp3", true}, {"audio/Engine_5.amr", true}, {"./audio/a b ä.wav", true},
               {"./audio/", false},            {"./audio/.", false},         {"./audio/..", false},
               {"./audio/x/y.mp3", false},     {"audio", false},             {"/work/audio/x.mp3", false},
               {"./logfiles/x.mp3", false},    {"./audio/x\n.mp3", false},   {"", false}};
  for (const auto& [path, recording] : cases) EXPECT_EQ(is_recording_path(path), recording) << path;
}

TEST(OutboxFile, LogLinesNameANoticeShortly) {
  EXPECT_EQ(outbox_description(mp3_mail()),
            "MP3 e-mail \"Löschzug Süd paged at 14:03:27 on 12/14/23\" to Zoë Müller 0 <crew0@e5.test>, "
            "Zoë Müller 1 <crew1@e5.test>, Zoë Müller 2 <crew2@e5.test> and 97 more");
  OutboxMessage text = text_mail("Engine 5\nBcc: everyone@e5.test");
  text.mail.to = "medic@e5.test, chief@e5.test,,";
  EXPECT_EQ(outbox_description(text),
            "Text e-mail \"Engine 5\\nBcc: everyone@e5.test\" to medic@e5.test, chief@e5.test");
  EXPECT_EQ(outbox_description(upload()), "FTP upload of ./audio/Engine_5_1.mp3, audio/Rescue_2_1.mp3");
  EXPECT_EQ(outbox_description(audio_alert("pre-1")), "OzL audio alert of ./audio/Engine_5_1.mp3");
  EXPECT_EQ(outbox_description(webhook(PageEventKind::recorded)),
            "webhook page.recorded notice of \"Löschzug \"Süd\"\"");
  EXPECT_EQ(outbox_description(mqtt(PageEventKind::found)), "MQTT page notice of \"Löschzug \"Süd\"\"");
  EXPECT_EQ(outbox_description(push(PageEventKind::found, 1)), "ntfy page notice of \"Löschzug \"Süd\"\"");
}

TEST(OutboxSchedule, RetriesAfterThirtySecondsThenBackOffToEveryTenMinutes) {
  const double expected[] = {30, 60, 120, 300, 600, 600, 600};
  for (int attempts = 0; attempts < 7; ++attempts) EXPECT_EQ(outbox_retry_delay(attempts), expected[attempts]);
  OutboxMessage message = text_mail("x");
  message.queued_at = 1000;
  EXPECT_EQ(outbox_due_at(message), 1030);
  message.attempts = 2;
  message.last_attempt_at = 1100;
  EXPECT_EQ(outbox_due_at(message), 1220);
}

// An outbox in a scratch folder on a clock the test moves, whose channel
// accepts a message once `accept_from` has passed.
class OutboxTest : public ::testing::Test {
 protected:
  OutboxHooks hooks() {
    return OutboxHooks{.attempt =
                           [this](OutboxMessage& message) {
                             attempts_at.push_back(clock);
                             subjects.push_back(message.mail.subject);
                             return clock >= accept_from;
                           },
                       .finished = [this](const OutboxMessage& message,
                                          bool delivered) { finished.emplace_back(message.mail.subject, delivered); },
                       .hours = [this] { return hours; },
                       .now = [this] { return clock; }};
  }
  Outbox make() { return Outbox(log, metrics, folder, hooks()); }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& name : listing(folder)) {
      if (name.ends_with(".json")) names.push_back(name);
    }
    return names;
  }

  // Moves the clock second by second, letting the outbox retry what is due.
  void run_until(double end, Outbox& outbox) {
    for (; clock <= end; clock += 1) {
      while (outbox.retry_one()) {
      }
    }
  }

  TempDir dir;
  fs::path folder = dir / "outbox";
  std::ostringstream console;
  Logger log{console, dir / "logfiles", QUEUED_AT};
  Metrics metrics;
  double clock = QUEUED_AT;
  double accept_from = 1e300;
  double hours = 24;
  std::vector<double> attempts_at;
  std::vector<std::string> subjects;
  std::vector<std::pair<std::string, bool>> finished;
};

TEST_F(OutboxTest, AQueuedMessageIsRetriedOnScheduleAndItsFileGoesOnlyOnceAccepted) {
  Outbox outbox = make();
  ASSERT_TRUE(outbox.queue(text_mail("Engine 5")));
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(outbox.waiting().at(0).queued_at, QUEUED_AT);
  EXPECT_EQ(metrics.counts().outbox_messages, 1);

  accept_from = QUEUED_AT + 1000;
  run_until(QUEUED_AT + 2000, outbox);
  const std::vector<double> expected = {QUEUED_AT + 30, QUEUED_AT + 90, QUEUED_AT + 210, QUEUED_AT + 510,
                                        QUEUED_AT + 1110};
  EXPECT_EQ(attempts_at, expected);
  EXPECT_EQ(finished, (std::vector<std::pair<std::string, bool>>{{"Engine 5", true}}));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(outbox.size(), 0u);
  const MetricCounts counts = metrics.counts();
  EXPECT_EQ(counts.outbox_messages, 0);
  EXPECT_EQ(counts.outbox_delivered, 1u);
  EXPECT_EQ(counts.outbox_expired, 0u);

  const std::string text = console.str();
  EXPECT_NE(text.find("Outbox: Text e-mail \"Engine 5\" to medic@e5.test queued as "), std::string::npos) << text;
  EXPECT_NE(text.find("Outbox: retry 1 of Text e-mail \"Engine 5\""), std::string::npos) << text;
  EXPECT_NE(text.find("not delivered at retry 4 - next retry in 600 s"), std::string::npos) << text;
  EXPECT_NE(text.find("Outbox: Text e-mail \"Engine 5\" to medic@e5.test delivered at retry 5"), std::string::npos)
      << text;
}

TEST_F(OutboxTest, AMessageOlderThanOutboxHoursIsDroppedAtItsNextRetry) {
  hours = 0.25;  // 900 s: retries at 30, 90, 210 and 510 s; the one due at 1110 s is too late
  Outbox outbox = make();
  outbox.queue(text_mail("Engine 5"));
  run_until(QUEUED_AT + 1200, outbox);
  EXPECT_EQ(attempts_at.size(), 4u);
  EXPECT_EQ(finished, (std::vector<std::pair<std::string, bool>>{{"Engine 5", false}}));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(metrics.counts().outbox_expired, 1u);
  EXPECT_EQ(metrics.counts().outbox_delivered, 0u);
  EXPECT_NE(console.str().find("expired - not delivered within 0.25 hours"), std::string::npos) << console.str();
}

TEST_F(OutboxTest, ZeroHoursQueuesNothing) {
  hours = 0;
  Outbox outbox = make();
  EXPECT_FALSE(outbox.queue(text_mail("Engine 5")));
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, ARestartTakesUpWaitingMessagesWithTheirRetriesCountedAndNeverTwice) {
  {
    Outbox before = make();
    before.queue(text_mail("first"));
    clock += 5;
    before.queue(text_mail("second"));
    run_until(QUEUED_AT + 100, before);  // two retries each
  }
  ASSERT_EQ(files().size(), 2u);
  attempts_at.clear();
  subjects.clear();

  Outbox after = make();
  EXPECT_EQ(after.pick_up(), 2u);
  EXPECT_EQ(after.pick_up(), 0u) << "a second pick-up takes nothing twice";
  after.queue(text_mail("third"));
  EXPECT_EQ(after.pick_up(), 0u) << "a message queued in this run is not taken up from its own file";
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.waiting().at(0).attempts, 2);

  accept_from = clock;
  run_until(QUEUED_AT + 400, after);
  // Each due at its own time: first at 90 + 120 s, second at 95 + 120 s.
  EXPECT_EQ(subjects, (std::vector<std::string>{"third", "first", "second"}));
  EXPECT_EQ(attempts_at.at(1), QUEUED_AT + 210);
  EXPECT_EQ(attempts_at.at(2), QUEUED_AT + 215);
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, FilesThatCannotBeUsedAreMovedAsideOnceAndTheRestStillGoOut) {
  fs::create_directories(folder);
  write_file(folder / "a-broken.json", "{\"korvane_outbox\": 1, \"kind\": \"mail\"");
  write_file(folder / "b-escape.json", [] {
    OutboxMessage message = text_mail("escape");
    message.mail.attach = "./audio/x.mp3";
    std::string text = outbox_file_text(message);
    return text.replace(text.find("./audio/x.mp3"), 13, "../../etc/passwd");
  }());
  write_file(folder / "c-huge.json", std::string(OUTBOX_FILE_LIMIT + 10, '{'));
  write_file(folder / "d-good.json", [] {
    OutboxMessage message = text_mail("good");
    message.queued_at = QUEUED_AT;
    return outbox_file_text(message);
  }());
  write_file(folder / "notes.txt", "not a message");
  write_file(folder / "e-good.json.tmp-Ab12Cd", "half");
  fs::create_directories(folder / "f-folder.json");

  Outbox outbox = make();
  EXPECT_EQ(outbox.pick_up(), 1u);
  EXPECT_EQ(outbox.pick_up(), 0u);
  EXPECT_EQ(listing(folder / OUTBOX_BAD_FOLDER),
            (std::vector<std::string>{"a-broken.json", "b-escape.json", "c-huge.json"}));
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"bad", "d-good.json", "f-folder.json", "notes.txt"}))
      << "the half-written temporary is removed";
  const std::string text = console.str();
  std::size_t moved = 0;
  for (std::size_t at = 0; (at = text.find("moved to", at)) != std::string::npos; ++at) ++moved;
  EXPECT_EQ(moved, 3u) << text;
  EXPECT_NE(text.find("Outbox: b-escape.json cannot be used (\"attach\" is not a recording in ./audio)"),
            std::string::npos)
      << text;

  accept_from = clock;
  run_until(clock + 60, outbox);
  EXPECT_EQ(subjects, (std::vector<std::string>{"good"}));
  EXPECT_EQ(Outbox(log, metrics, folder, hooks()).pick_up(), 0u) << "bad files are never taken up again";
}

TEST_F(OutboxTest, OnlyTemporariesOfAnEarlierRunAreRemovedAtPickUp) {
  Outbox outbox = make();
  outbox.queue(text_mail("Engine 5"));
  const std::string own = files().at(0);
  write_file(folder / (own + ".tmp-Ab12Cd"), "this run rewriting its own file");
  write_file(folder / "20240501-000000-1-killed00.json.tmp-Xy34Zw", "a run killed mid-write");
  EXPECT_EQ(outbox.pick_up(), 0u);
  EXPECT_EQ(listing(folder), (std::vector<std::string>{own, own + ".tmp-Ab12Cd"}));
}

TEST_F(OutboxTest, ADiskThatRefusesTheFileKeepsTheMessageInMemoryAndItStillGoesOut) {
  // A regular file where the folder should be: no file can be made in it,
  // as root too.
  write_file(folder, "in the way");
  Outbox outbox = make();
  ASSERT_TRUE(outbox.queue(text_mail("Engine 5")));
  EXPECT_EQ(outbox.size(), 1u);
  EXPECT_NE(console.str().find("could not be stored"), std::string::npos) << console.str();
  EXPECT_NE(console.str().find("kept in memory and retried while Korvane runs"), std::string::npos);

  run_until(QUEUED_AT + 100, outbox);
  EXPECT_EQ(attempts_at.size(), 2u);
  // Room again: stored at the next failed retry, so a restart would keep it.
  fs::remove(folder);
  run_until(QUEUED_AT + 300, outbox);
  EXPECT_EQ(files().size(), 1u);
  EXPECT_NE(console.str().find("now stored as"), std::string::npos);

  accept_from = clock;
  run_until(clock + 600, outbox);
  EXPECT_EQ(finished, (std::vector<std::pair<std::string, bool>>{{"Engine 5", true}}));
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, ManyDueMessagesGoOneAtATime) {
  Outbox outbox = make();
  for (int i = 0; i < 100; ++i) outbox.queue(text_mail("page " + std::to_string(i)));
  clock += 3600;
  accept_from = clock;
  EXPECT_TRUE(outbox.retry_one());
  EXPECT_EQ(attempts_at.size(), 1u) << "one retry per call: the task pauses between them";
  EXPECT_EQ(subjects.at(0), "page 0") << "the one due first";
  EXPECT_EQ(outbox.size(), 99u);
}

TEST_F(OutboxTest, RecordingsOfWaitingMessagesAreInUseUntilTheyLeave) {
  Outbox outbox = make();
  outbox.queue(mp3_mail());
  outbox.queue(upload());
  outbox.queue(audio_alert(std::nullopt));
  outbox.queue(text_mail("no attachment"));
  OutboxMessage for_broker = mqtt(PageEventKind::recorded);
  for_broker.mqtt.event.recording->file = "./audio/Broker_1.mp3";
  outbox.queue(for_broker);
  OutboxMessage for_service = push(PageEventKind::recorded, 4);
  for_service.push.event.recording->file = "./audio/Service_1.mp3";
  outbox.queue(for_service);
  EXPECT_EQ(outbox.recordings_in_use(), (std::set<std::string>{"Engine_5_2023_12_14_14_03_27.mp3", "Engine_5_1.mp3",
                                                               "Rescue_2_1.mp3", "Broker_1.mp3", "Service_1.mp3"}));
  accept_from = clock;
  run_until(QUEUED_AT + 700, outbox);
  EXPECT_TRUE(outbox.recordings_in_use().empty());
}

TEST_F(OutboxTest, AChannelThatThrowsCountsAsAFailedRetry) {
  OutboxHooks throwing = hooks();
  throwing.attempt = [](OutboxMessage&) -> bool { throw std::runtime_error("connection table full"); };
  Outbox outbox(log, metrics, folder, throwing);
  outbox.queue(text_mail("Engine 5"));
  clock += 30;
  EXPECT_TRUE(outbox.retry_one());
  EXPECT_EQ(outbox.waiting().at(0).attempts, 1);
  EXPECT_EQ(read_outbox_file_text(read_file(folder / files().at(0))).attempts, 1) << "the count is stored";
  EXPECT_NE(console.str().find("connection table full"), std::string::npos);
}

}  // namespace
}  // namespace korvane
