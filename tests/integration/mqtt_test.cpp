// Korvane on a real mosquitto broker, watched by a subscriber as Home
// Assistant would be: the page events, the retained state and discovery,
// the status and its last will, a broker that goes away and comes back,
// and every way a broker or its settings can be wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "notify/mqtt_address.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/outbox.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/test_notice.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using nlohmann::json;
using ::testing::HasSubstr;

// Every topic the tests watch starts with this, matching the `instance_id` "Station 7" set in
// `SetUp`.
constexpr const char* PREFIX = "korvane/Station 7";

// A log whose lines a test can wait for, as the station writes them from
// its own thread.
class WatchedLog {
 public:
  // Log lines are kept in memory for `text()` and `count()`, and the scratch folder gives the
  // logger a folder of its own.
  WatchedLog() : logger_(stream_, scratch_.path(), 0) {}
  Logger& logger() { return logger_; }
  std::string text() const { return stream_.str(); }
  // Waits, up to a generous deadline, until the log holds `part` `times` times.
  bool shows(const std::string& part, int times = 1) const {
    // 3000 steps of 10 ms allow about 30 s.
    for (int step = 0; step < 3000; ++step) {
      if (count(part) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int count(const std::string& part) const {
    const std::string all = text();
    int found = 0;
    // Searching again from `at + 1` counts overlapping matches too.
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
    return found;
  }

 private:
  TempDir scratch_;
  std::ostringstream stream_;
  Logger logger_;
};

// The description holds quotes, an en dash and an umlaut, so the tests also check JSON escaping
// and that UTF-8 survives unchanged.
PageEvent found_page() {
  return {.kind = PageEventKind::found,
          .toneset = "Tone3",
          .description = "Engine \"5\" – Müllheim",
          .on_air = 1714567890.9,
          .instance = "Station 7",
          .role = "primary",
          .recording = std::nullopt};
}

class MqttStationTest : public ::testing::Test {
 protected:
  // Resets `Settings` to its defaults before setting the fields, because the last test calls
  // `SetUp` once per case. `mqtt_sensor_seconds` of 1 lets the tone-set sensor return to OFF
  // within the test.
  void SetUp() override {
    settings_.change([&](Settings& s) {
      s = Settings{};
      s.instance_id = "Station 7";
      s.mqtt_url = broker_.url();
      s.mqtt_password = MqttBroker::PASSWORD;
      s.mqtt_sensor_seconds = 1;
    });
  }

  // `emplace` replaces any earlier station. The station reads tone sets from its own thread, so
  // the callback copies them under `tone_sets_lock_`. The short pauses of 0.1 to 0.5 s keep
  // reconnect attempts quick.
  void start_station() {
    station_.emplace(log_.logger(),
                     MqttStationSources{.settings = settings_,
                                        .metrics = metrics_,
                                        .tone_sets =
                                            [this] {
                                              std::lock_guard hold(tone_sets_lock_);
                                              return tone_sets_;
                                            },
                                        .version = "2.1.0"},
                     MqttLinkTimings{.ack_seconds = 5,
                                     .check_seconds = 0.1,
                                     .first_pause_seconds = 0.1,
                                     .longest_pause_seconds = 0.5,
                                     .keepalive_seconds = 30});
  }

  // Takes effect on the station's next read through the `tone_sets` callback.
  void set_tone_sets(std::vector<MqttToneSet> sets) {
    std::lock_guard hold(tone_sets_lock_);
    tone_sets_ = std::move(sets);
  }

  static std::string node() { return "korvane_" + mqtt_object_id("Station 7"); }
  static std::string tone_set_config(const std::string& name) {
    return "homeassistant/binary_sensor/" + node() + "/toneset_" + mqtt_object_id(name) + "/config";
  }
  static std::string tone_set_state(const std::string& name) {
    return std::string(PREFIX) + "/toneset/" + mqtt_object_id(name) + "/state";
  }

  // Members are destroyed in reverse order, so `station_` goes before `broker_` and can still say
  // goodbye to a running broker.
  MqttBroker broker_;
  WatchedLog log_;
  SharedSettings settings_;
  Metrics metrics_;
  std::mutex tone_sets_lock_;
  std::vector<MqttToneSet> tone_sets_ = {{.name = "Tone3", .description = "Engine \"5\" – Müllheim", .on = false},
                                         {.name = "Tone 4", .description = "Ladder 2", .on = false}};
  std::optional<MqttStation> station_;
};

TEST_F(MqttStationTest, PageEventsArriveOnceAsJsonAndAreNeverRetained) {
  MqttWatcher watcher(broker_);
  start_station();
  // Waits for the connection, because `publish_event` is refused while the station is not
  // connected.
  ASSERT_TRUE(log_.shows("MQTT: connected to the broker 127.0.0.1:" + std::to_string(broker_.port())));

  const ChannelAttempt found = station_->publish_event(found_page());
  EXPECT_TRUE(found.accepted) << found.detail;
  PageEvent recorded = found_page();
  recorded.kind = PageEventKind::recorded;
  recorded.recording = EventRecording{.file = "./audio/Engine_5.mp3", .duration_seconds = 31.5, .size_bytes = 126044};
  EXPECT_TRUE(station_->publish_event(recorded).accepted);

  // `found` and `recorded` events go to different topics, so each is awaited on its own.
  const auto page = watcher.next_on(std::string(PREFIX) + "/page");
  EXPECT_EQ(json::parse(page.payload), event_json(found_page()));
  EXPECT_FALSE(page.retained);
  const auto with_recording = watcher.next_on(std::string(PREFIX) + "/page/recorded");
  EXPECT_EQ(json::parse(with_recording.payload).at("recording").at("name"), "Engine_5.mp3");
  EXPECT_EQ(watcher.on(std::string(PREFIX) + "/page").size(), 1u);

  // With `mqtt` as the channel, exactly one result is expected, naming the broker's address.
  const std::vector<TestNoticeResult> tested = send_test_notices("mqtt", settings_.copy(), {}, &*station_);
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_TRUE(tested[0].accepted) << tested[0].detail;
  EXPECT_EQ(tested[0].target, "MQTT broker 127.0.0.1:" + std::to_string(broker_.port()));
  EXPECT_EQ(json::parse(watcher.next_on(std::string(PREFIX) + "/test").payload).at("event"), "test");
  EXPECT_EQ(watcher.on(std::string(PREFIX) + "/page").size(), 1u) << "a test notice is never a page";

  MqttWatcher late(broker_);
  // Waiting for the retained status shows the late watcher has received what the broker replays on
  // subscribe, so the missing page really was not replayed.
  late.next_on(std::string(PREFIX) + "/status");
  EXPECT_TRUE(late.on(std::string(PREFIX) + "/page").empty()) << "an event is not state: a late subscriber misses it";
}

TEST_F(MqttStationTest, HomeAssistantSeesTheDeviceItsSensorsAndAPageTurningOneOnAndOff) {
  MqttWatcher watcher(broker_);
  start_station();

  const auto status = watcher.next_on(std::string(PREFIX) + "/status");
  EXPECT_EQ(status.payload, "online");
  const json engine = json::parse(watcher.next_on(tone_set_config("Tone3")).payload);
  EXPECT_EQ(engine.at("name"), "Engine \"5\" – Müllheim");
  EXPECT_EQ(engine.at("state_topic"), tone_set_state("Tone3"));
  EXPECT_EQ(engine.at("availability_topic"), std::string(PREFIX) + "/status");
  EXPECT_EQ(engine.at("device").at("name"), "Korvane Station 7");
  watcher.next_on("homeassistant/binary_sensor/" + node() + "/input_silent/config");
  watcher.next_on("homeassistant/sensor/" + node() + "/last_page/config");
  EXPECT_EQ(watcher.next_on(tone_set_state("Tone3")).payload, "OFF");

  station_->page_found(found_page());
  // Index 0 is the OFF awaited above, so `skip` 1 waits for the change the page causes.
  EXPECT_EQ(watcher.next_on(tone_set_state("Tone3"), 1).payload, "ON");
  EXPECT_EQ(json::parse(watcher.next_on(std::string(PREFIX) + "/last_page").payload).at("description"),
            "Engine \"5\" – Müllheim");
  // The third state message, OFF, comes once `mqtt_sensor_seconds` (1 s) has passed.
  EXPECT_EQ(watcher.next_on(tone_set_state("Tone3"), 2).payload, "OFF") << "after mqtt_sensor_seconds";
  EXPECT_EQ(watcher.on(tone_set_state("Tone 4")).size(), 1u) << "the other tone set's sensor never moved";

  metrics_.input_alarm_changed(InputAlarm::clipping, true);
  // `skip` 1 passes over the first clipping state to reach the ON caused by `input_alarm_changed`.
  EXPECT_EQ(watcher.next_on(std::string(PREFIX) + "/input/clipping", 1).payload, "ON");

  MqttWatcher late(broker_);
  EXPECT_TRUE(late.next_on(tone_set_config("Tone 4")).retained)
      << "discovery is retained for a restarted Home Assistant";
  EXPECT_TRUE(late.next_on(std::string(PREFIX) + "/last_page").retained);
}

TEST_F(MqttStationTest, ToneSetsThatAreGoneLeaveDiscoveryNowAndFromAnEarlierRun) {
  {
    MqttWatcher earlier(broker_);
    // Leaves retained discovery and state for a tone set the station does not know, as an earlier
    // run would. Waiting to receive the config back shows the broker holds it before this watcher
    // goes away.
    earlier.publish_retained(tone_set_config("Tone 9"), R"({"name":"removed while Korvane was stopped"})");
    earlier.publish_retained(tone_set_state("Tone 9"), "OFF");
    earlier.next_on(tone_set_config("Tone 9"));
  }
  MqttWatcher watcher(broker_);
  start_station();
  watcher.next_on(tone_set_config("Tone 4"));
  // Index 0 is the retained config from above; the empty payload published after it clears the
  // retained entry.
  EXPECT_EQ(watcher.next_on(tone_set_config("Tone 9"), 1).payload, "") << "an empty retained config removes it";
  EXPECT_EQ(watcher.next_on(tone_set_state("Tone 9"), 1).payload, "");

  set_tone_sets({{.name = "Tone3", .description = "Engine 5", .on = false}});
  // Dropping "Tone 4" from the list while the station runs clears its config too.
  EXPECT_EQ(watcher.next_on(tone_set_config("Tone 4"), 1).payload, "");
  EXPECT_EQ(json::parse(watcher.next_on(tone_set_config("Tone3"), 1).payload).at("name"), "Engine 5")
      << "a changed description is published again";

  MqttWatcher late(broker_);
  late.next_on(tone_set_config("Tone3"));
  EXPECT_TRUE(late.on(tone_set_config("Tone 4")).empty());
  EXPECT_TRUE(late.on(tone_set_config("Tone 9")).empty());
}

TEST_F(MqttStationTest, SaysOfflineWhenItStops) {
  MqttWatcher watcher(broker_);
  start_station();
  EXPECT_EQ(watcher.next_on(std::string(PREFIX) + "/status").payload, "online");
  station_.reset();
  // `skip` 1 passes the "online" already seen.
  const auto offline = watcher.next_on(std::string(PREFIX) + "/status", 1);
  EXPECT_EQ(offline.payload, "offline");
}

TEST_F(MqttStationTest, ABrokerThatGoesAwayLosesNothingThatTheOutboxHolds) {
  MqttWatcher first(broker_);
  start_station();
  ASSERT_TRUE(log_.shows("MQTT: connected"));
  // The broker is stopped while the station keeps running; the station must log the loss before
  // the publish below is tried.
  broker_.stop();
  ASSERT_TRUE(
      log_.shows("MQTT: the connection to the broker 127.0.0.1:" + std::to_string(broker_.port()) + " was lost"));

  const ChannelAttempt refused = station_->publish_event(found_page());
  EXPECT_FALSE(refused.accepted);
  EXPECT_THAT(refused.detail, HasSubstr("not connected to the MQTT broker"));

  TempDir outbox_folder;
  double clock = 1000;
  Outbox outbox(log_.logger(), metrics_, outbox_folder.path(),
                OutboxHooks{.attempt =
                                [this](OutboxMessage& message) {
                                  const ServiceEndpoint service;
                                  return attempt_outbox_message(
                                      settings_, log_.logger(),
                                      {.service = service, .webhook_urls = {}, .mqtt = &*station_}, message);
                                },
                            .finished = [this](const OutboxMessage& message,
                                               bool delivered) { count_outbox_outcome(metrics_, message, delivered); },
                            .hours = [] { return 24.0; },
                            .now = [&clock] { return clock; }});
  // With the broker gone, the event goes into the outbox as an `mqtt` message instead of being
  // lost.
  const SendResult queued = mqtt_or_queue(&outbox, log_.logger(), metrics_, *station_, found_page());
  EXPECT_EQ(queued.status, SendStatus::queued);
  ASSERT_EQ(outbox.waiting().size(), 1u);
  EXPECT_EQ(outbox.waiting()[0].kind, OutboxKind::mqtt);

  broker_.start();
  // The second "connected" line shows the station reconnected to the restarted broker.
  ASSERT_TRUE(log_.shows("MQTT: connected", 2));
  MqttWatcher second(broker_);
  // The fake clock is moved an hour ahead before the retry.
  clock += 3600;
  EXPECT_TRUE(outbox.retry_one());
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_EQ(json::parse(second.next_on(std::string(PREFIX) + "/page").payload), event_json(found_page()));
  // The page reaches the second watcher once, and the MQTT sent count for notices is 1.
  EXPECT_EQ(second.on(std::string(PREFIX) + "/page").size(), 1u) << "once, not once per failed attempt";
  EXPECT_EQ(metrics_.counts().channel_notices[static_cast<std::size_t>(PageChannelKind::mqtt)].sent, 1u);
}

TEST_F(MqttStationTest, OverTlsTheBrokerIsVerifiedWithTheTrustedAuthority) {
  // `KORVANE_CA_FILE` points at the authority that signed the broker's certificate, so the first
  // station connects.
  ScopedEnvironment trust{"KORVANE_CA_FILE", test_certificates().ca.string()};
  settings_.change([&](Settings& s) {
    s.mqtt_url = std::string("mqtts://") + MqttBroker::USER + "@127.0.0.1:" + std::to_string(broker_.tls_port());
  });
  MqttWatcher watcher(broker_);
  start_station();
  EXPECT_EQ(watcher.next_on(std::string(PREFIX) + "/status").payload, "online");
  EXPECT_TRUE(station_->publish_event(found_page()).accepted);
  station_.reset();

  // The second station trusts a different authority and must fail the TLS check.
  ScopedEnvironment distrust{"KORVANE_CA_FILE", test_certificates().other_ca.string()};
  start_station();
  ASSERT_TRUE(log_.shows("MQTT: cannot connect to the broker 127.0.0.1:" + std::to_string(broker_.tls_port())));
  EXPECT_FALSE(station_->publish_event(found_page()).accepted);
  // The only "connected" line is the first station's.
  EXPECT_EQ(log_.count("MQTT: connected"), 1) << "an untrusted broker is never used";
}

TEST_F(MqttStationTest, WrongLoginsAndSettingsAreOneClearLineAndEventsFailAtOnce) {
  // The last case aims the station at `silent`'s port and expects "did not answer the connection".
  SilentPort silent;
  const std::pair<std::function<void(Settings&)>, std::string> cases[] = {
      {[](Settings& s) { s.mqtt_password = "wrong"; }, "refused the connection: Connection Refused: not authorised"},
      {[](Settings& s) { s.mqtt_topic_prefix = "korvane/+/{instance_id}"; },
       "MQTT is off: mqtt_topic_prefix \"korvane/+/Station 7\": the topic may not hold + or #"},
      {[](Settings& s) { s.mqtt_discovery_prefix = std::string("home\0assistant", 14); },
       "MQTT is off: mqtt_discovery_prefix"},
      {[](Settings& s) { s.mqtt_url = "mqtt://korvane:pw@127.0.0.1"; }, "MQTT is off: the MQTT URL holds a password"},
      {[&](Settings& s) { s.mqtt_url = "mqtt://127.0.0.1:" + std::to_string(silent.port()); },
       "did not answer the connection"},
  };
  for (const auto& [change, line] : cases) {
    SCOPED_TRACE(line);
    // Restores the base settings, so each case changes only its own field.
    SetUp();
    settings_.change(change);
    start_station();
    ASSERT_TRUE(log_.shows(line)) << log_.text();
    const ChannelAttempt attempt = station_->publish_event(found_page());
    EXPECT_FALSE(attempt.accepted);
    // A window for the station's next tries (every 0.1 to 0.5 s): the line
    // is not repeated for each.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(log_.count(line), 1) << log_.text();
    station_.reset();
  }
  // Across all cases, no station ever connects.
  EXPECT_EQ(log_.count("MQTT: connected"), 0);
  EXPECT_EQ(log_.text().find(MqttBroker::PASSWORD), std::string::npos) << "the password is never logged";
}

}  // namespace
}  // namespace korvane
