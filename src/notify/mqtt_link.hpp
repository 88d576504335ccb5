// One connection to an MQTT broker, kept up by a thread of its own: it
// connects with a last will ("offline", retained, on the status topic),
// says "online" there, keeps the broker's retained topics as the station's
// state says they should be, and reconnects after a loss with a pause that
// doubles up to a minute. The client's network work and its callbacks run
// on that thread; other threads publish through the client (libmosquitto
// is thread-safe in its threaded mode) and wait for the broker's
// acknowledgement.
//
// A lost connection drops the client with everything it had in flight, so
// nothing is sent again behind the caller's back: a page event that was not
// acknowledged fails, and the caller's retries and the outbox send it once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/mqtt_address.hpp"
#include "notify/page_channel.hpp"

struct mosquitto;

namespace korvane {

class Logger;

struct MqttConnection {
  MqttAddress address;
  std::string password;
  std::string client_id;
  std::string status_topic;                // the last will's and "online"
  std::vector<std::string> owned_filters;  // where retained topics not listed are removed
  bool operator==(const MqttConnection&) const = default;
};

struct MqttLinkHooks {
  // The connection wanted now; none while MQTT is off or its settings are
  // wrong (which the hook logs). Asked before each connection and at every
  // check while connected: a change reconnects.
  std::function<std::optional<MqttConnection>()> connection;
  // The retained topics and their payloads as they should stand now.
  std::function<std::map<std::string, std::string>()> retained;
};

struct MqttLinkTimings {
  double ack_seconds = 10;   // for a CONNACK and a PUBACK
  double check_seconds = 1;  // how often the settings and the retained topics are compared
  double first_pause_seconds = 1;
  double longest_pause_seconds = 60;
  int keepalive_seconds = 30;
};

class MqttLink {
 public:
  MqttLink(Logger& log, MqttLinkHooks hooks, MqttLinkTimings timings = {});
  // Says "offline" on the status topic and disconnects cleanly.
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Publishes `payload` on `topic` at QoS 1, not retained, and waits for
  // the broker's acknowledgement. Fails at once while not connected.
  ChannelAttempt publish(const std::string& topic, const std::string& payload);

  // Compares the retained topics now rather than at the next check.
  void refresh();

  bool connected() const;

 private:
  class Session;
  struct Waiter {
    bool done = false;
    ChannelAttempt result;
  };

  void run();
  std::optional<MqttConnection> wanted_connection();
  void pause(double seconds);
  void note_problem(const std::string& text);
  // A publication's acknowledgement, from the client's thread.
  void acknowledged(int message_id);
  // Every caller still waiting fails with `why`; the session's message ids end.
  void end_session(const std::string& why);

  Logger& log_;
  MqttLinkHooks hooks_;
  MqttLinkTimings timings_;
  std::string last_problem_;  // the thread's: a problem is logged when it changes

  // The session's client, for publications from other threads: held shared
  // while one is handed over, and alone while the session starts or ends.
  mutable std::shared_mutex client_lock_;
  mosquitto* client_ = nullptr;
  bool connected_ = false;
  std::string broker_;  // "host:port", for answers while not connected

  std::mutex waiters_lock_;
  std::condition_variable waiters_changed_;
  std::map<int, Waiter*> waiters_;  // by message id
  std::set<int> early_acks_;        // acknowledged before their caller waited

  std::atomic<bool> stopping_{false};
  std::atomic<bool> refresh_{false};
  std::thread thread_;
};

}  // namespace korvane
