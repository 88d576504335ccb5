/*
 * Parses and checks an MQTT broker URL and builds topic pieces. parse_mqtt_url strips the scheme,
 * one trailing slash and an optional user, then hands the rest to read_host_and_port, and
 * mqtt_url_problem turns its Failure into text. mqtt_topic_problem checks a full topic,
 * expanded_topic_prefix fills in the instance, and mqtt_object_id lowers names to safe levels,
 * adding a SHA-256 prefix from OpenSSL when a name had to change.
 */
#include "notify/mqtt_address.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/errors.hpp"
#include "core/text_lines.hpp"

namespace korvane {

namespace {

constexpr std::size_t MQTT_TOPIC_LIMIT = 65535;  // bytes, the length field's range

int port_of(std::string_view text) {
  int port = 0;
  // from_chars takes no "+" and leaves trailing text: "1883x" fails the end check, "-1" fails the
  // range, "08" is taken as 8.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535)
    throw Failure("the MQTT URL's port \"" + std::string(text) + "\" is not a port from 1 to 65535");
  return port;
}

// Splits "host[:port]" or "[v6][:port]" into `address`; a port not given
// keeps the scheme's.
void read_host_and_port(std::string_view authority, MqttAddress& address) {
  std::string_view after_host;
  // Example: "[::1]:1883" gives host "::1" and port 1883. An unbracketed "::1" takes the branch
  // below and fails with an empty host.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw Failure("the MQTT URL's IPv6 address has no closing ]");
    address.host = authority.substr(1, close - 1);
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) after_host = authority.substr(colon);
  }
  if (address.host.empty()) throw Failure("the MQTT URL names no broker");
  if (after_host.empty()) return;
  // Catches "[::1]x", text right after the closing bracket.
  if (!after_host.starts_with(':')) throw Failure("the MQTT URL has text after its host");
  address.port = port_of(after_host.substr(1));
}

std::string sha256_prefix(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char hex[9];
  // The first 4 digest bytes become 8 lower-case hex digits; hex holds those and the terminating
  // NUL.
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

}  // namespace

MqttAddress parse_mqtt_url(std::string_view url) {
  MqttAddress address;
  if (std::ranges::any_of(url, [](char c) { return is_control(c) || c == ' '; }))
    throw Failure("the MQTT URL holds a blank or control character");
  std::string_view rest = url;
  if (rest.starts_with("mqtts://")) {
    address.tls = true;
    // The scheme's default port is set before the authority is read, so an explicit port overrides
    // it.
    address.port = 8883;
    rest.remove_prefix(8);
  } else if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else {
    throw Failure("the MQTT URL must start with mqtt:// or mqtts://");
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    throw Failure("the MQTT URL names the broker only: no path, query or fragment");
  // The last "@" splits, so everything before it is the user.
  const auto at = rest.rfind('@');
  if (at != std::string_view::npos) {
    address.user = rest.substr(0, at);
    if (address.user.find(':') != std::string::npos)
      throw Failure("the MQTT URL holds a password: give it as mqtt_password, which is stored protected");
    rest.remove_prefix(at + 1);
  }
  read_host_and_port(rest, address);
  return address;
}

// Only Failure is turned into text; anything else parse_mqtt_url throws passes through.
std::string mqtt_url_problem(std::string_view url) {
  try {
    parse_mqtt_url(url);
    return "";
  } catch (const Failure& failure) {
    return failure.what();
  }
}

std::string mqtt_address_for_log(const MqttAddress& address) {
  // Any host holding ":" is taken as IPv6 and bracketed: {"::1", 8883} gives "[::1]:8883".
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string mqtt_topic_problem(std::string_view topic) {
  if (topic.empty()) return "the topic is empty";
  if (topic.size() > MQTT_TOPIC_LIMIT) return "the topic is longer than MQTT allows";
  if (topic.find_first_of("+#") != std::string_view::npos) return "the topic may not hold + or #, MQTT's wildcards";
  if (std::ranges::any_of(topic, is_control)) return "the topic may not hold a NUL or other control character";
  if (!is_utf8(topic)) return "the topic is not UTF-8 text";
  return "";
}

std::string expanded_topic_prefix(std::string_view pattern, std::string_view instance) {
  std::string level(instance);
  std::ranges::replace_if(
      level, [](char c) { return c == '+' || c == '#' || c == '/' || is_control(c); }, '_');
  constexpr std::string_view PLACE = "{instance_id}";
  std::string prefix;
  // Each pass searches only the pattern left after the last placeholder, and the level goes into
  // prefix, so inserted text is never searched again. Example: "k/{instance_id}/" with instance
  // "a/b" gives "k/a_b/".
  for (auto place = pattern.find(PLACE); place != std::string_view::npos; place = pattern.find(PLACE)) {
    prefix.append(pattern.substr(0, place)).append(level);
    pattern.remove_prefix(place + PLACE.size());
  }
  return prefix.append(pattern);
}

std::string mqtt_object_id(std::string_view name) {
  std::string id;
  // An empty name counts as changed, so it still gets "_" and a hash rather than an empty id.
  bool changed = name.empty();
  for (const char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (kept) {
      id += c;
    } else if (c >= 'A' && c <= 'Z') {
      id += static_cast<char>(c - 'A' + 'a');
      changed = true;
    } else {
      id += '_';
      changed = true;
    }
  }
  // Example: "Pump A" gives "pump_a" plus "_" and 8 hex digits, while "pump-a" is kept as it is.
  return changed ? id + "_" + sha256_prefix(name) : id;
}

}  // namespace korvane
