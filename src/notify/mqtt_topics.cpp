/*
 * Turns an MqttStationView into topic names and payloads. retained_topics lists the state topics
 * under the prefix and, when a discovery prefix is set, a Home Assistant discovery config in JSON
 * for each entity. Every entity shares one device and takes its availability from the status
 * topic. owned_topic_filters gives the filters that cover the tone set states and this node's
 * discovery configs, where leftovers from earlier runs are removed. Names from configuration pass
 * through mqtt_object_id before they become topic levels or ids.
 */
#include "notify/mqtt_topics.hpp"

#include <nlohmann/json.hpp>

#include "notify/mqtt_address.hpp"

namespace korvane {

namespace {

using nlohmann::json;

// Indexed in step with INPUT_ALARM_NAMES, so the labels must stay in that order.
constexpr std::array<const char*, INPUT_ALARM_NAMES.size()> ALARM_LABELS = {"Input silent", "Input stuck",
                                                                            "Input clipping", "Input lost"};

// Shared by every entity's unique_id, the device identifier and the discovery topics, so all
// entities of one instance form one device.
std::string node_id(const MqttStationView& view) { return "korvane_" + mqtt_object_id(view.instance); }

std::string tone_set_state_topic(const MqttStationView& view, const MqttToneSet& set) {
  return view.prefix + "/toneset/" + mqtt_object_id(set.name) + "/state";
}

// Alarm states and the last page lie outside owned_topic_filters; their topic names are the same
// in every run.
std::string alarm_state_topic(const MqttStationView& view, std::size_t alarm) {
  return view.prefix + "/input/" + INPUT_ALARM_NAMES[alarm];
}

std::string last_page_topic(const MqttStationView& view) { return view.prefix + "/last_page"; }

// Compact JSON, with invalid UTF-8 replaced rather than throwing.
std::string text(const json& payload) { return payload.dump(-1, ' ', false, json::error_handler_t::replace); }

// What every entity of the instance shares: its device and its availability.
json entity(const MqttStationView& view, const std::string& object, const std::string& name) {
  return {
      {"name", name},
      {"unique_id", node_id(view) + "_" + object},
      {"object_id", node_id(view) + "_" + object},
      {"availability_topic", status_topic(view.prefix)},
      {"payload_available", MQTT_ONLINE},
      {"payload_not_available", MQTT_OFFLINE},
      {"device",
       {{"identifiers", json::array({node_id(view)})},
        {"name", "Korvane " + view.instance},
        {"manufacturer", "Korvane"},
        {"model", "Paging monitor"},
        {"sw_version", view.version}}},
  };
}

std::string config_topic(const MqttStationView& view, std::string_view component, const std::string& object) {
  // E.g. discovery prefix "homeassistant" gives
  // "homeassistant/binary_sensor/<node>/<object>/config", which the filter
  // "homeassistant/+/<node>/+/config" in owned_topic_filters covers.
  return view.discovery_prefix + "/" + std::string(component) + "/" + node_id(view) + "/" + object + "/config";
}

void add_binary_sensor(std::map<std::string, std::string>& topics, const MqttStationView& view,
                       const std::string& object, json config, const std::string& state_topic) {
  config["state_topic"] = state_topic;
  // Must match the "ON" and "OFF" that retained_topics writes to the state topics.
  config["payload_on"] = MQTT_ON;
  config["payload_off"] = MQTT_OFF;
  topics[config_topic(view, "binary_sensor", object)] = text(config);
}

void add_discovery(std::map<std::string, std::string>& topics, const MqttStationView& view) {
  for (const MqttToneSet& set : view.tone_sets) {
    const std::string object = "toneset_" + mqtt_object_id(set.name);
    // A tone set without a description is named after its section.
    json config = entity(view, object, set.description.empty() ? set.name : set.description);
    config["icon"] = "mdi:bullhorn";
    add_binary_sensor(topics, view, object, std::move(config), tone_set_state_topic(view, set));
  }
  for (std::size_t alarm = 0; alarm < ALARM_LABELS.size(); ++alarm) {
    const std::string object = std::string("input_") + INPUT_ALARM_NAMES[alarm];
    json config = entity(view, object, ALARM_LABELS[alarm]);
    config["device_class"] = "problem";
    add_binary_sensor(topics, view, object, std::move(config), alarm_state_topic(view, alarm));
  }
  json last_page = entity(view, "last_page", "Last page");
  last_page["icon"] = "mdi:message-alert";
  last_page["state_topic"] = last_page_topic(view);
  // The state topic holds the whole event JSON: the template shows its description, and the same
  // topic as the attributes topic makes its fields the sensor's attributes.
  last_page["value_template"] = "{{ value_json.description }}";
  last_page["json_attributes_topic"] = last_page_topic(view);
  topics[config_topic(view, "sensor", "last_page")] = text(last_page);
}

}  // namespace

std::string status_topic(std::string_view prefix) { return std::string(prefix) + "/status"; }

std::string event_topic(std::string_view prefix, PageEventKind kind) {
  switch (kind) {
    case PageEventKind::found:
      return std::string(prefix) + "/page";
    case PageEventKind::recorded:
      return std::string(prefix) + "/page/recorded";
    case PageEventKind::test:
      return std::string(prefix) + "/test";
  }
  // Reached only for a value outside the enumerators.
  return std::string(prefix) + "/page";
}

std::map<std::string, std::string> retained_topics(const MqttStationView& view) {
  std::map<std::string, std::string> topics;
  // Every tone set gets a state topic, ON or OFF, so one that was ON and expired is rewritten as
  // OFF.
  for (const MqttToneSet& set : view.tone_sets) topics[tone_set_state_topic(view, set)] = set.on ? MQTT_ON : MQTT_OFF;
  for (std::size_t alarm = 0; alarm < view.alarms.size(); ++alarm)
    topics[alarm_state_topic(view, alarm)] = view.alarms[alarm] ? MQTT_ON : MQTT_OFF;
  // There is no last-page topic until a page has been seen in this run.
  if (!view.last_page.empty()) topics[last_page_topic(view)] = view.last_page;
  if (!view.discovery_prefix.empty()) add_discovery(topics, view);
  return topics;
}

std::vector<std::string> owned_topic_filters(const MqttStationView& view) {
  std::vector<std::string> filters = {view.prefix + "/toneset/+/state"};
  // These filters are what Session subscribes to; retained messages arriving under them that are
  // not listed are removed.
  if (!view.discovery_prefix.empty()) filters.push_back(view.discovery_prefix + "/+/" + node_id(view) + "/+/config");
  return filters;
}

}  // namespace korvane
