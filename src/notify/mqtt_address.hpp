// Where the MQTT broker is and how its topics are named. The broker is given
// as a URL, "mqtt://user@broker:1883" or "mqtts://user@broker:8883"; its
// password is a setting of its own, stored protected, never part of the URL.
// Topics are built from the operator's prefix and Korvane's own names, so
// that no tone set name can make a topic a wildcard or split it.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

struct MqttAddress {
  bool tls = false;  // mqtts
  std::string user;  // empty: no login
  std::string host;  // a name, an IPv4 address, or an IPv6 one without brackets
  int port = 1883;
  bool operator==(const MqttAddress&) const = default;
};

// The broker of `url`. Fails with Failure saying what is wrong: not mqtt or
// mqtts, no host, a bad port, a path, or a password in the URL.
MqttAddress parse_mqtt_url(std::string_view url);

// The empty text when `url` names a broker, else why not.
std::string mqtt_url_problem(std::string_view url);

// "host:port" for log lines.
std::string mqtt_address_for_log(const MqttAddress& address);

// The empty text when `topic` may be published to, else why not: empty, a
// wildcard (+ or #), a NUL or other control character, not UTF-8, or
// longer than MQTT allows.
std::string mqtt_topic_problem(std::string_view topic);

// `pattern` with {instance_id} replaced by `instance`, in which the
// characters a topic level may not hold (+ # / and control characters) are
// "_".
std::string expanded_topic_prefix(std::string_view pattern, std::string_view instance);

// A name as a Home Assistant object id and topic level: ASCII letters and
// digits in lower case, "-" and "_" kept, every other byte "_"; a name that
// changed so (or is empty) gets "_" and 8 hex digits of its SHA-256, so two
// names never share an id.
std::string mqtt_object_id(std::string_view name);

}  // namespace korvane
