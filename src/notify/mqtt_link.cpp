/*
 * Runs one MQTT client on a thread of its own. run asks the hooks for the wanted connection and
 * builds one Session per attempt. The Session connects, drives the client loop, keeps the broker's
 * retained topics in step with the hooks, and ends when the connection is lost or refused, the
 * settings change, or the link stops. While a session is open, its client pointer sits in the link
 * under client_lock_, so publish on other threads can hand it messages. The session's publish
 * callback passes each foreign acknowledgement to acknowledged, which wakes the waiting caller;
 * end_session fails any callers left when a session closes.
 */
#include "notify/mqtt_link.hpp"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "notify/mqtt_topics.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

// pause also sleeps in steps of this length, so stopping_ is seen within about this long both
// while connected and between connections.
constexpr int LOOP_WAIT_MS = 250;      // the longest the thread sleeps in the client's loop
// Bounds the goodbye loop in say_goodbye, which the destructor's join waits through.
constexpr double GOODBYE_SECONDS = 1;  // for the broker to take "offline" at shutdown
// Used as the directory of trusted certificates only when trusted_bundle gives no file.
constexpr const char* SYSTEM_CERTIFICATES = "/etc/ssl/certs";

// Many links may be built; call_once runs the library's initialisation once per process, before
// the first client is made.
void start_library() {
  static std::once_flag started;
  std::call_once(started, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO means the failure's cause is in errno, so this must be called right after the
// failing call, before anything else can change errno.
std::string reason(int code) { return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// One connection's client, from connecting until it is lost, refused or
// replaced. It runs on the link's thread.
class MqttLink::Session {
 public:
  // broker_ is built from connection_, which is declared and so initialised before it; reordering
  // those members would read a moved-from value.
  Session(MqttLink& link, MqttConnection connection)
      : link_(link), connection_(std::move(connection)), broker_(mqtt_address_for_log(connection_.address)) {}
  // Every way out of serve, including an early return from open, goes through close, which
  // withdraws the client and fails the waiting callers.
  ~Session() { close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and serves the connection until it ends; true when the broker
  // accepted it.
  bool serve() {
    // A session that never opened counts as not accepted, so run lengthens the pause before the
    // next try.
    if (!open()) return false;
    const auto started = Clock::now();
    auto last_check = started;
    // state_ is changed by the callbacks that mosquitto_loop runs on this thread, so the loop
    // condition sees a CONNACK or a loss on the next turn.
    while (state_ == State::connecting || state_ == State::up) {
      const int code = mosquitto_loop(client_, LOOP_WAIT_MS, 1);
      // Checked after each loop turn, so a stop is noticed within about LOOP_WAIT_MS.
      if (link_.stopping_) break;
      if (code != MOSQ_ERR_SUCCESS) {
        lost(reason(code));
        break;
      }
      // Counted from the start of serve: with ack_seconds 10, a broker silent for over 10 s ends
      // the session with accepted_ still false, so the backoff grows.
      if (state_ == State::connecting && seconds_since(started) > link_.timings_.ack_seconds) {
        link_.note_problem("MQTT: the broker " + broker_ + " did not answer the connection");
        break;
      }
      // The && short-circuits, so a refresh asked for while still connecting is not cleared and is
      // served once the connection is up.
      if (state_ == State::up && link_.refresh_.exchange(false)) sync_retained();
      if (seconds_since(last_check) < link_.timings_.check_seconds) continue;
      last_check = Clock::now();
      // Any field of the connection that differs, or no connection wanted now (MQTT turned off, or
      // the hook failed), ends this session so that run starts over.
      if (link_.wanted_connection() != connection_) {
        link_.log_.line("MQTT: the settings changed - connecting anew");
        break;
      }
      if (state_ == State::up) sync_retained();
    }
    // Only a stop while up sends "offline" and disconnects; every other ending just destroys the
    // client.
    if (link_.stopping_ && state_ == State::up) say_goodbye();
    // True once a CONNACK accepted the connection, even if it was lost later; run then resets the
    // pause to its first length.
    return accepted_;
  }

 private:
  enum class State { connecting, up, ended };

  bool open() {
    // Clean session is requested; `this` is the userdata through which the static callbacks reach
    // this Session.
    client_ = mosquitto_new(connection_.client_id.c_str(), true, this);
    if (client_ == nullptr) {
      link_.note_problem("MQTT: no client could be made: " + std::string(std::strerror(errno)));
      return false;
    }
    // Tells the library that other threads use this client too, since MqttLink::publish calls
    // mosquitto_publish from them.
    mosquitto_threaded_set(client_, true);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_publish_callback_set(client_, on_publish);
    mosquitto_message_callback_set(client_, on_message);
    // The will, credentials and TLS must all be set before the connect below.
    const int code = configure();
    if (code != MOSQ_ERR_SUCCESS) {
      link_.note_problem("MQTT: the client refused its settings: " + reason(code));
      return false;
    }
    const MqttAddress& address = connection_.address;
    // Returns before the broker answers; the CONNACK arrives later through on_connect inside
    // mosquitto_loop.
    const int connected =
        mosquitto_connect_async(client_, address.host.c_str(), address.port, link_.timings_.keepalive_seconds);
    if (connected != MOSQ_ERR_SUCCESS) {
      link_.note_problem("MQTT: cannot connect to the broker " + broker_ + ": " + reason(connected));
      return false;
    }
    // The client is shown to other threads only once the connect has started; connected_ stays
    // false until the CONNACK, so publish still refuses until then.
    std::unique_lock hold(link_.client_lock_);
    link_.client_ = client_;
    link_.broker_ = broker_;
    return true;
  }

  int configure() {
    const std::string offline(MQTT_OFFLINE);
    // The last will is "offline" at QoS 1, retained, on the status topic, where connect_answered
    // later publishes "online".
    int code = mosquitto_will_set(client_, connection_.status_topic.c_str(), static_cast<int>(offline.size()),
                                  offline.data(), 1, true);
    const MqttAddress& address = connection_.address;
    // Credentials are sent only with a user name; an empty password is passed as null, so only the
    // user name goes to the broker.
    if (code == MOSQ_ERR_SUCCESS && !address.user.empty()) {
      code = mosquitto_username_pw_set(client_, address.user.c_str(),
                                       connection_.password.empty() ? nullptr : connection_.password.c_str());
    }
    if (code == MOSQ_ERR_SUCCESS && address.tls) {
      // With a bundle file, that file is the CA file and no directory is given; without one, the
      // system certificate directory is used instead.
      const std::string bundle = trusted_bundle();
      code = mosquitto_tls_set(client_, bundle.empty() ? nullptr : bundle.c_str(),
                               bundle.empty() ? SYSTEM_CERTIFICATES : nullptr, nullptr, nullptr, nullptr);
      // Asks for the broker's certificate to be verified (cert_reqs 1), with the library's default
      // TLS version and ciphers.
      if (code == MOSQ_ERR_SUCCESS) code = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
    }
    // The first failing step's code is returned; the steps after it are skipped.
    return code;
  }

  // A client that was never made has nothing to withdraw, and no waiters are failed for it.
  void close() {
    if (client_ == nullptr) return;
    {
      // Taken exclusively, so no other thread can be inside mosquitto_publish with this client
      // when it is destroyed below.
      std::unique_lock hold(link_.client_lock_);
      link_.client_ = nullptr;
      link_.connected_ = false;
    }
    // Waiters are failed before the client is destroyed, so none waits until its full ack timeout
    // for an answer that can no longer come.
    link_.end_session("the connection to the MQTT broker " + broker_ + " ended");
    mosquitto_destroy(client_);
    client_ = nullptr;
  }

  static Session& of(void* self) { return *static_cast<Session*>(self); }

  static void on_connect(mosquitto*, void* self, int code) { of(self).connect_answered(code); }
  // Code 0 is a disconnect this client asked for, as in say_goodbye, not a loss.
  static void on_disconnect(mosquitto*, void* self, int code) {
    if (code != 0) of(self).lost(reason(code));
  }
  static void on_publish(mosquitto*, void* self, int message_id) {
    Session& session = of(self);
    // Ids in retained_ids_ are the session's own retained and status publications; only the others
    // belong to callers waiting in publish.
    if (session.retained_ids_.erase(message_id) == 0) session.link_.acknowledged(message_id);
  }
  static void on_message(mosquitto*, void* self, const mosquitto_message* message) {
    // Arrives only for the owned filters subscribed to; empty payloads are removals, including
    // ones this session sent, and are ignored.
    if (message->payloadlen > 0) of(self).remove_if_stale(message->topic);
  }

  void connect_answered(int code) {
    // A refusal ends the session with accepted_ still false, so run's backoff keeps growing.
    if (code != 0) {
      link_.note_problem("MQTT: the broker " + broker_ + " refused the connection: " + mosquitto_connack_string(code));
      state_ = State::ended;
      return;
    }
    state_ = State::up;
    accepted_ = true;
    // Cleared so that the same problem is logged again if it comes back after this success.
    link_.last_problem_.clear();
    link_.log_.line("MQTT: connected to the broker " + broker_);
    // The status goes out before the state, and the subscriptions come after the first sync, so
    // wanted_ and published_ are filled before the broker's retained messages reach
    // remove_if_stale.
    send_status(MQTT_ONLINE);
    sync_retained();
    for (const std::string& filter : connection_.owned_filters)
      mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
    // connected_ is set last, so publish from other threads proceeds only after the session's own
    // start-up publications.
    std::unique_lock hold(link_.client_lock_);
    link_.connected_ = true;
  }

  void lost(const std::string& why) {
    // A loss while up is logged every time; a failure while connecting goes through note_problem,
    // so an unreachable broker is logged once until the text changes.
    if (state_ == State::up)
      link_.log_.line("MQTT: the connection to the broker " + broker_ + " was lost: " + why);
    else if (state_ == State::connecting)
      link_.note_problem("MQTT: cannot connect to the broker " + broker_ + ": " + why);
    state_ = State::ended;
  }

  // Makes the broker's retained topics what the station says they should be.
  void sync_retained() {
    // If the hook throws, the failure is logged and wanted_ and published_ stay as they were, so
    // the next check tries again.
    try {
      wanted_ = link_.hooks_.retained();
    } catch (const std::exception& failure) {
      link_.log_.line("MQTT: " + exception_details(failure));
      return;
    }
    // Only topics whose payload differs from what this session last published are sent; e.g. one
    // tone set going from OFF to ON sends a single topic.
    for (const auto& [topic, payload] : wanted_) {
      const auto published = published_.find(topic);
      if (published == published_.end() || published->second != payload) publish_retained(topic, payload);
    }
    for (auto published = published_.begin(); published != published_.end();) {
      const bool gone = !wanted_.contains(published->first);
      const std::string topic = published->first;
      // The iterator moves on before publish_retained, because publishing an empty payload erases
      // the topic from published_ and would invalidate it.
      ++published;
      if (gone) publish_retained(topic, "");
    }
  }

  // A retained topic of an earlier run that the station no longer has.
  void remove_if_stale(const std::string& topic) {
    // Neither wanted now nor published in this session, so it is left from an earlier run and is
    // cleared with an empty retained publication.
    if (!wanted_.contains(topic) && !published_.contains(topic)) publish_retained(topic, "");
  }

  // An empty payload removes the retained topic.
  void publish_retained(const std::string& topic, const std::string& payload) {
    int message_id = 0;
    const int code = mosquitto_publish(client_, &message_id, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), 1, true);
    if (code != MOSQ_ERR_SUCCESS) {
      link_.log_.line("MQTT: cannot publish " + topic + ": " + reason(code));
      return;
    }
    // published_ records the payload once it is queued, not once it is acknowledged; the id keeps
    // its PUBACK away from the callers in publish.
    retained_ids_.insert(message_id);
    if (payload.empty())
      published_.erase(topic);
    else
      published_[topic] = payload;
  }

  // The status topic stays out of the retained topics compared: it is the
  // connection's, and the last will's.
  void send_status(std::string_view word) {
    int message_id = 0;
    // A failure here is ignored; on success the id joins retained_ids_, so its PUBACK is not
    // passed on.
    if (mosquitto_publish(client_, &message_id, connection_.status_topic.c_str(), static_cast<int>(word.size()),
                          word.data(), 1, true) == MOSQ_ERR_SUCCESS)
      retained_ids_.insert(message_id);
  }

  void say_goodbye() {
    send_status(MQTT_OFFLINE);
    const auto started = Clock::now();
    // Loops while the client still has data to write, for at most GOODBYE_SECONDS, so that
    // "offline" reaches the socket before the disconnect.
    while (mosquitto_want_write(client_) && seconds_since(started) < GOODBYE_SECONDS) {
      if (mosquitto_loop(client_, 50, 1) != MOSQ_ERR_SUCCESS) return;
    }
    mosquitto_disconnect(client_);
    // One more loop turn, so the DISCONNECT itself is written.
    mosquitto_loop(client_, 50, 1);
  }

  MqttLink& link_;
  const MqttConnection connection_;
  const std::string broker_;
  mosquitto* client_ = nullptr;
  State state_ = State::connecting;
  bool accepted_ = false;
  std::map<std::string, std::string> wanted_;     // the retained topics as last asked for
  std::map<std::string, std::string> published_;  // as published in this session
  std::set<int> retained_ids_;                    // their message ids not acknowledged yet
};

// The thread starts in the body, after every member is initialised; its hooks may call into the
// owner at once.
MqttLink::MqttLink(Logger& log, MqttLinkHooks hooks, MqttLinkTimings timings)
    : log_(log), hooks_(std::move(hooks)), timings_(timings) {
  start_library();
  thread_ = std::thread([this] { run(); });
}

MqttLink::~MqttLink() {
  // run and serve both read stopping_, so join returns after the current loop turn, plus the
  // goodbye if connected.
  stopping_ = true;
  thread_.join();
}

void MqttLink::run() {
  // After a session that was not accepted, the pause doubles up to longest_pause_seconds: with 1
  // and 60, the pauses are 2, 4, 8, 16, 32, then 60 s. An accepted session resets it to
  // first_pause_seconds.
  double pause_seconds = timings_.first_pause_seconds;
  while (!stopping_) {
    const std::optional<MqttConnection> wanted = wanted_connection();
    if (!wanted) {
      // While no connection is wanted, the settings are asked again every check_seconds, and the
      // backoff is left alone.
      pause(timings_.check_seconds);
      continue;
    }
    const bool accepted = Session(*this, *wanted).serve();
    pause_seconds =
        accepted ? timings_.first_pause_seconds : std::min(pause_seconds * 2, timings_.longest_pause_seconds);
    if (!stopping_) pause(pause_seconds);
  }
}

std::optional<MqttConnection> MqttLink::wanted_connection() {
  // A failing hook counts as no connection wanted; the failure is logged once through
  // note_problem.
  try {
    return hooks_.connection();
  } catch (const std::exception& failure) {
    note_problem("MQTT: " + exception_details(failure));
    return std::nullopt;
  }
}

// It sleeps in LOOP_WAIT_MS steps so that a stop cuts it short, and may run up to one step past
// `seconds`.
void MqttLink::pause(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_WAIT_MS));
}

// Only the link's thread calls this, so last_problem_ needs no lock.
void MqttLink::note_problem(const std::string& text) {
  if (text == last_problem_) return;
  last_problem_ = text;
  log_.line(text);
}

ChannelAttempt MqttLink::publish(const std::string& topic, const std::string& payload) {
  Waiter waiter;
  int message_id = 0;
  {
    // Held shared so many callers can publish at once, while open and close take it exclusively to
    // hand the client over.
    std::shared_lock hold(client_lock_);
    if (client_ == nullptr || !connected_) {
      return {.accepted = false,
              .detail =
                  broker_.empty() ? "not connected to the MQTT broker" : "not connected to the MQTT broker " + broker_};
    }
    const int code = mosquitto_publish(client_, &message_id, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), 1, false);
    if (code != MOSQ_ERR_SUCCESS) return {.accepted = false, .detail = "MQTT publish failed: " + reason(code)};
  }
  // The acknowledgement may have come already, on the client's thread.
  std::unique_lock waiting(waiters_lock_);
  if (early_acks_.erase(message_id) > 0) return {.accepted = true, .detail = "acknowledged by the broker"};
  // The map holds a pointer to this stack Waiter; every path after this line erases it before the
  // Waiter goes out of scope.
  waiters_[message_id] = &waiter;
  // Woken by acknowledged or end_session, which set done; the predicate guards against spurious
  // wakeups.
  const bool answered = waiters_changed_.wait_for(waiting, std::chrono::duration<double>(timings_.ack_seconds),
                                                  [&] { return waiter.done; });
  // Needed after a timeout; on an answer, acknowledged or end_session has already removed the
  // entry.
  waiters_.erase(message_id);
  if (!answered) return {.accepted = false, .detail = "the MQTT broker did not acknowledge the message in time"};
  return waiter.result;
}

void MqttLink::acknowledged(int message_id) {
  std::unique_lock waiting(waiters_lock_);
  const auto waiter = waiters_.find(message_id);
  if (waiter == waiters_.end()) {
    // No caller waits for this id yet, so it is kept for publish to find.
    early_acks_.insert(message_id);
    return;
  }
  waiter->second->done = true;
  waiter->second->result = {.accepted = true, .detail = "acknowledged by the broker"};
  waiters_.erase(waiter);
  waiters_changed_.notify_all();
}

void MqttLink::end_session(const std::string& why) {
  std::unique_lock waiting(waiters_lock_);
  for (auto& [id, waiter] : waiters_) {
    waiter->done = true;
    waiter->result = {.accepted = false, .detail = why};
  }
  waiters_.clear();
  // The next client numbers its messages afresh, so ids remembered from this session must not
  // match its publications.
  early_acks_.clear();
  waiters_changed_.notify_all();
}

// Taken and cleared by serve's loop through exchange, so several refreshes before a turn cause one
// sync.
void MqttLink::refresh() { refresh_ = true; }

bool MqttLink::connected() const {
  std::shared_lock hold(client_lock_);
  return connected_;
}

}  // namespace korvane
