// Korvane on an MQTT broker: the connection that config.cfg's [Channels]
// describes (mqtt_url, mqtt_password, the topic and discovery prefixes),
// the station's state kept there retained (each tone set's sensor, the last
// page, the input alarms, and Home Assistant's discovery of them), and the
// page events published as they happen. With no mqtt_url it stays idle and
// picks one up when the settings get it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notify/mqtt_link.hpp"
#include "notify/mqtt_topics.hpp"
#include "notify/page_channel.hpp"

namespace korvane {

class Logger;
class Metrics;
class SharedSettings;

struct MqttStationSources {
  SharedSettings& settings;
  Metrics& metrics;                                     // which input alarms are raised
  std::function<std::vector<MqttToneSet>()> tone_sets;  // the loaded tone sets' names and descriptions
  std::string version;
};

class MqttStation {
 public:
  MqttStation(Logger& log, MqttStationSources sources, MqttLinkTimings timings = {});

  // A page was found: its tone set's sensor is on for mqtt_sensor_seconds,
  // and it is the last page.
  void page_found(const PageEvent& event);

  // Publishes `event` on its topic at QoS 1 and waits for the broker's
  // acknowledgement; fails at once while not connected.
  ChannelAttempt publish_event(const PageEvent& event);

  // Whether the settings name a broker: page events are meant for it.
  bool configured() const;

  // "MQTT broker host:port" as the settings name it, for the log.
  std::string name() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::optional<MqttConnection> wanted_connection();
  std::map<std::string, std::string> retained_now();
  // The station's names as the settings give them now; none, with a line
  // logged once, when they are unusable.
  std::optional<MqttStationView> named_view();
  void note_problem(const std::string& text);

  Logger& log_;
  MqttStationSources sources_;
  std::mutex lock_;
  std::map<std::string, Clock::time_point> on_until_;  // tone set → when its sensor turns off
  std::string last_page_;
  std::string last_problem_;
  MqttLink link_;  // last: its thread uses the members above
};

// The station's page events as a page channel, for the retries and the
// outbox every channel gets.
class MqttEventChannel final : public PageChannel {
 public:
  explicit MqttEventChannel(MqttStation& station) : station_(station) {}
  std::string name() const override { return station_.name(); }
  ChannelAttempt attempt(const PageEvent& event) override { return station_.publish_event(event); }

 private:
  MqttStation& station_;
};

// The name an instance goes by on the broker: instance_id, or the machine's
// host name when it has none.
std::string mqtt_instance_name(const std::string& instance_id);

}  // namespace korvane
