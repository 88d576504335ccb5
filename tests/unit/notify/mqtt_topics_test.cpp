// The broker's address, the topics Korvane publishes and the Home Assistant
// discovery configs, without a broker.
#include "notify/mqtt_topics.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/errors.hpp"
#include "notify/mqtt_address.hpp"

namespace korvane {
namespace {

using nlohmann::json;

TEST(MqttAddress, ReadsTheBrokerOfAUrl) {
  const std::pair<std::string, MqttAddress> cases[] = {
      {"mqtt://broker.example.org", {.tls = false, .user = "", .host = "broker.example.org", .port = 1883}},
      {"mqtts://broker.example.org", {.tls = true, .user = "", .host = "broker.example.org", .port = 8883}},
      {"mqtts://korvane@10.0.0.5:18883/", {.tls = true, .user = "korvane", .host = "10.0.0.5", .port = 18883}},
      {"mqtt://station.7@[fd00::5]:1884", {.tls = false, .user = "station.7", .host = "fd00::5", .port = 1884}},
      {"mqtt://[::1]", {.tls = false, .user = "", .host = "::1", .port = 1883}},
  };
  for (const auto& [url, address] : cases) {
    EXPECT_EQ(parse_mqtt_url(url), address) << url;
    EXPECT_EQ(mqtt_url_problem(url), "") << url;
  }
  EXPECT_EQ(mqtt_address_for_log(parse_mqtt_url("mqtt://u@[fd00::5]:1884")), "[fd00::5]:1884");
  EXPECT_EQ(mqtt_address_for_log(parse_mqtt_url("mqtts://u@broker")), "broker:8883");
}

TEST(MqttAddress, RefusesWhatNamesNoBrokerOrHoldsAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://broker.example.org", "must start with mqtt:// or mqtts://"},
      {"broker.example.org:1883", "must start with mqtt:// or mqtts://"},
      {"mqtt://", "names no broker"},
      {"mqtt://user@:1883", "names no broker"},
      {"mqtt://broker:0", "is not a port"},
      {"mqtt://broker:65536", "is not a port"},
      {"mqtt://broker:", "is not a port"},
      {"mqtt://broker:18x3", "is not a port"},
      {"mqtt://broker/korvane", "no path"},
      {"mqtt://broker?x=1", "no path"},
      {"mqtt://user:secret@broker", "holds a password"},
      {"mqtt://bro ker", "blank or control character"},
      {"mqtt://broker\r\nCONNECT", "blank or control character"},
      {"mqtt://[fd00::5:1883", "no closing ]"},
      {"mqtt://[fd00::5]1883", "text after its host"},
  };
  for (const auto& [url, problem] : cases) {
    EXPECT_NE(mqtt_url_problem(url).find(problem), std::string::npos) << url << ": " << mqtt_url_problem(url);
    EXPECT_THROW(parse_mqtt_url(url), Failure) << url;
  }
  EXPECT_EQ(mqtt_url_problem("mqtt://user:secret@broker").find("secret"), std::string::npos)
      << "the refusal never repeats the password";
}

TEST(MqttTopics, PrefixesTopicsAndTheirProblems) {
  EXPECT_EQ(expanded_topic_prefix("korvane/{instance_id}", "Station 7"), "korvane/Station 7");
  EXPECT_EQ(expanded_topic_prefix("{instance_id}/pages/{instance_id}", "a/b+c#d\n"), "a_b_c_d_/pages/a_b_c_d_");
  EXPECT_EQ(expanded_topic_prefix("site/korvane", "ignored"), "site/korvane");

  const std::pair<std::string, std::string> problems[] = {
      {"korvane/Feuerwache Müllheim", ""},
      {"", "empty"},
      {"korvane/+", "wildcards"},
      {"korvane/#", "wildcards"},
      {std::string("korvane/\0x", 10), "NUL"},
      {"korvane/\x1b", "control"},
      {"korvane/M\xfcllheim", "not UTF-8"},
      {std::string(70000, 'k'), "longer"},
  };
  for (const auto& [topic, problem] : problems) {
    const std::string found = mqtt_topic_problem(topic);
    if (problem.empty()) {
      EXPECT_EQ(found, "") << topic;
    } else {
      EXPECT_NE(found.find(problem), std::string::npos) << topic.substr(0, 40) << ": " << found;
    }
  }
}

TEST(MqttTopics, ObjectIdsAreSafeAndNeverShared) {
  EXPECT_EQ(mqtt_object_id("engine_5-a"), "engine_5-a") << "an id that needs no change keeps its name";
  const std::string names[] = {"Engine 5", "engine_5", "Engine_5", "ENGINE 5", "Tone+3/#", "Müllheim", "", "a\0b"};
  std::set<std::string> ids;
  for (const std::string& name : names) {
    const std::string id = mqtt_object_id(name);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"), std::string::npos) << id;
    EXPECT_EQ(mqtt_topic_problem("x/" + id), "") << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size(names)) << "two names never share an id";
  EXPECT_EQ(mqtt_object_id("Engine 5"), mqtt_object_id("Engine 5")) << "the same name, the same id, run after run";
}

MqttStationView station() {
  return {.instance = "Station 7",
          .prefix = "korvane/Station 7",
          .discovery_prefix = "homeassistant",
          .version = "2.1.0",
          .tone_sets = {{.name = "Tone3", .description = "Engine \"5\" – Müllheim", .on = true},
                        {.name = "Tone 4", .description = "", .on = false}},
          .alarms = {false, false, true, false},
          .last_page = R"({"event":"page","description":"Engine 5"})"};
}

TEST(MqttTopics, StatesAreRetainedUnderThePrefix) {
  const auto topics = retained_topics(station());
  EXPECT_EQ(topics.at("korvane/Station 7/toneset/" + mqtt_object_id("Tone3") + "/state"), "ON");
  EXPECT_EQ(topics.at("korvane/Station 7/toneset/" + mqtt_object_id("Tone 4") + "/state"), "OFF");
  EXPECT_EQ(topics.at("korvane/Station 7/input/clipping"), "ON");
  EXPECT_EQ(topics.at("korvane/Station 7/input/silent"), "OFF");
  EXPECT_EQ(topics.at("korvane/Station 7/last_page"), station().last_page);
  EXPECT_FALSE(topics.contains(status_topic("korvane/Station 7"))) << "the status is the connection's";
  for (const auto& [topic, payload] : topics) EXPECT_EQ(mqtt_topic_problem(topic), "") << topic;

  MqttStationView quiet = station();
  quiet.last_page.clear();
  quiet.discovery_prefix.clear();
  const auto without = retained_topics(quiet);
  EXPECT_FALSE(without.contains("korvane/Station 7/last_page")) << "no page yet, no last page";
  for (const auto& [topic, payload] : without) EXPECT_TRUE(topic.starts_with("korvane/Station 7/")) << topic;
}

TEST(MqttTopics, DiscoveryDescribesEachEntityOfOneDevice) {
  const auto topics = retained_topics(station());
  std::set<std::string> unique_ids;
  int binary_sensors = 0;
  for (const auto& [topic, payload] : topics) {
    if (!topic.starts_with("homeassistant/")) continue;
    const json config = json::parse(payload);
    unique_ids.insert(config.at("unique_id").get<std::string>());
    EXPECT_EQ(config.at("availability_topic"), "korvane/Station 7/status");
    EXPECT_EQ(config.at("payload_available"), "online");
    EXPECT_EQ(config.at("payload_not_available"), "offline");
    EXPECT_EQ(config.at("device").at("identifiers"), json::array({"korvane_" + mqtt_object_id("Station 7")}));
    EXPECT_EQ(config.at("device").at("sw_version"), "2.1.0");
    EXPECT_TRUE(topics.contains(config.at("state_topic").get<std::string>())) << "its state is published: " << topic;
    if (topic.starts_with("homeassistant/binary_sensor/")) {
      ++binary_sensors;
      EXPECT_EQ(config.at("payload_on"), "ON");
      EXPECT_EQ(config.at("payload_off"), "OFF");
    }
  }
  EXPECT_EQ(binary_sensors, 2 + 4) << "a binary sensor per tone set and per input alarm";
  EXPECT_EQ(unique_ids.size(), 2 + 4 + 1u) << "and the last page's sensor, all with ids of their own";

  const std::string node = "korvane_" + mqtt_object_id("Station 7");
  const json engine =
      json::parse(topics.at("homeassistant/binary_sensor/" + node + "/toneset_" + mqtt_object_id("Tone3") + "/config"));
  EXPECT_EQ(engine.at("name"), "Engine \"5\" – Müllheim");
  const json unnamed = json::parse(
      topics.at("homeassistant/binary_sensor/" + node + "/toneset_" + mqtt_object_id("Tone 4") + "/config"));
  EXPECT_EQ(unnamed.at("name"), "Tone 4") << "a tone set without description goes by its name";
  const json alarm = json::parse(topics.at("homeassistant/binary_sensor/" + node + "/input_clipping/config"));
  EXPECT_EQ(alarm.at("device_class"), "problem");
  const json last = json::parse(topics.at("homeassistant/sensor/" + node + "/last_page/config"));
  EXPECT_EQ(last.at("value_template"), "{{ value_json.description }}");
  EXPECT_EQ(last.at("json_attributes_topic"), "korvane/Station 7/last_page");

  EXPECT_EQ(owned_topic_filters(station()),
            (std::vector<std::string>{"korvane/Station 7/toneset/+/state", "homeassistant/+/" + node + "/+/config"}));
}

TEST(MqttTopics, EventsGoToTheirOwnTopics) {
  EXPECT_EQ(event_topic("korvane/Station 7", PageEventKind::found), "korvane/Station 7/page");
  EXPECT_EQ(event_topic("korvane/Station 7", PageEventKind::recorded), "korvane/Station 7/page/recorded");
  EXPECT_EQ(event_topic("korvane/Station 7", PageEventKind::test), "korvane/Station 7/test");
}

}  // namespace
}  // namespace korvane
