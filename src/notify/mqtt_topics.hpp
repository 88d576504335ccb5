// What Korvane keeps on the MQTT broker, as topics under the operator's
// prefix and, for Home Assistant's MQTT discovery, under its discovery
// prefix: one device per instance, a binary sensor per tone set that is on
// while its page is fresh, a sensor with the last page, and a binary sensor
// per input alarm. All of it is state, so it is published retained; the
// page events are not.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_alarm.hpp"
#include "notify/page_event.hpp"

namespace korvane {

inline constexpr std::string_view MQTT_ONLINE = "online";
inline constexpr std::string_view MQTT_OFFLINE = "offline";
inline constexpr std::string_view MQTT_ON = "ON";
inline constexpr std::string_view MQTT_OFF = "OFF";

struct MqttToneSet {
  std::string name;  // the section name in tones.cfg
  std::string description;
  bool on = false;  // its page was found within the sensor's time
};

// The station as it stands, rendered into retained topics.
struct MqttStationView {
  std::string instance;          // the instance's name; never empty
  std::string prefix;            // the expanded topic prefix, e.g. "korvane/Station 7"
  std::string discovery_prefix;  // e.g. "homeassistant"; empty: no discovery
  std::string version;
  std::vector<MqttToneSet> tone_sets;
  std::array<bool, INPUT_ALARM_NAMES.size()> alarms{};  // raised now
  std::string last_page;                                // the event JSON of the last page; empty: none yet
};

// "{prefix}/status": "online" while connected, "offline" as the last will.
std::string status_topic(std::string_view prefix);

// "{prefix}/page" for a found page, "{prefix}/page/recorded" for a recorded
// one, "{prefix}/test" for a test notice.
std::string event_topic(std::string_view prefix, PageEventKind kind);

// Every retained topic of `view` with its payload: the states, and with a
// discovery prefix each entity's discovery config. The status topic is the
// connection's, not listed here.
std::map<std::string, std::string> retained_topics(const MqttStationView& view);

// The topic filters under which retained topics of an earlier run may lie
// that the present one no longer has (a tone set removed while Korvane was
// stopped): what the broker holds there and retained_topics does not list
// is removed.
std::vector<std::string> owned_topic_filters(const MqttStationView& view);

}  // namespace korvane
