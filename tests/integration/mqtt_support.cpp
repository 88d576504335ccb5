// The MQTT broker and subscriber of the integration tests (support.hpp).
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support.hpp"

namespace korvane::test_support {

namespace fs = std::filesystem;

namespace {

// Readiness, not speed: the deadline only guards against a broker that
// died or never came up.
constexpr auto DEADLINE = std::chrono::seconds(30);

// Tries one TCP connect to the given port on loopback and closes the socket at once; `start()`
// calls it in a loop, so it is true only once something is listening on that port.
bool accepts(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

// The broker must not drop to the user "mosquitto", who cannot read the
// scratch folder.
std::string own_user() {
  // When the effective user has no password entry, `getpwuid` returns null and the name falls back
  // to "root". The name is written into the broker's `user` line.
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

// Builds a password file holding the single `USER`/`PASSWORD` login, then a config with two
// loopback listeners, one plain and one TLS, both refusing anonymous clients. It then starts the
// broker. All files live in the scratch folder, so each broker has its own state.
MqttBroker::MqttBroker() : port_(closed_port()), tls_port_(closed_port()) {
  const fs::path folder = scratch_.path();
  const fs::path passwords = folder / "passwords";
  // With `-c`, `mosquitto_passwd` creates the file anew and `-b` takes the password from the
  // command line. A nonzero exit becomes an exception carrying the tool's output.
  if (run_and_wait({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords.string(), USER, PASSWORD},
                   folder / "mosquitto_passwd.txt") != 0)
    throw std::runtime_error("mosquitto_passwd failed: " + read_file(folder / "mosquitto_passwd.txt"));
  // The TLS listener uses the shared test certificates, so the TLS test can trust the broker
  // through `ca`.
  const TestCertificates& certificates = test_certificates();
  std::ofstream config(folder / "mosquitto.conf");
  // Because of `per_listener_settings true`, `allow_anonymous` and `password_file` apply only to
  // the listener above them, so both lines are repeated. `persistence` keeps the broker's saved
  // state in the scratch folder across a `stop()` and a later `start()`.
  config << "user " << own_user() << "\n"
         << "per_listener_settings true\n"
         << "persistence true\npersistence_location " << folder.string() << "/\n"
         << "log_dest file " << (folder / "mosquitto.log").string() << "\nlog_type all\n"
         << "listener " << port_ << " 127.0.0.1\nallow_anonymous false\npassword_file " << passwords.string() << "\n"
         << "listener " << tls_port_ << " 127.0.0.1\nallow_anonymous false\npassword_file " << passwords.string()
         << "\ncafile " << certificates.ca.string() << "\ncertfile " << certificates.server_certificate.string()
         << "\nkeyfile " << certificates.server_key.string() << "\n";
  // Closing flushes the config before mosquitto reads it.
  config.close();
  start();
}

// Stops the broker when the test ends; `stop()` does nothing if it has already run.
MqttBroker::~MqttBroker() { stop(); }

// May be called again after `stop()`, which the outage test does. The output file is opened with
// `O_APPEND`, so an earlier run's lines stay in it. Polls every 20 ms until both listeners accept.
void MqttBroker::start() {
  const fs::path output = scratch_.path() / "mosquitto-output.txt";
  pid_ = start_process({"/usr/sbin/mosquitto", "-c", (scratch_.path() / "mosquitto.conf").string()}, output, O_APPEND);
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (!(accepts(port_) && accepts(tls_port_))) {
    int status = 0;
    // `WNOHANG` makes this poll without blocking. The pid comes back only once the broker has
    // exited, and it is cleared so `stop()` will not signal a reaped process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended before listening:\n" + read_file(output));
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("mosquitto did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns at once when no broker runs, so repeated calls are harmless. It waits for the process
// after `SIGTERM`, so the broker is gone when this returns.
void MqttBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The URL carries the user but never the password; tests set `mqtt_password` on its own, and a URL
// holding a password is refused.
std::string MqttBroker::url() const { return std::string("mqtt://") + USER + "@127.0.0.1:" + std::to_string(port_); }

// State shared between the test thread and the mosquitto network thread started by
// `mosquitto_loop_start`. `lock` guards `messages` and `subscribed`, and `arrived` is notified
// whenever either changes.
struct MqttWatcher::State {
  mosquitto* client = nullptr;
  std::string filter;
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::vector<Message> messages;
  bool subscribed = false;

  // `self` is the `State` handed to `mosquitto_new`. The subscription is made at QoS 1 in this
  // callback, so each successful connect subscribes again.
  static void on_connect(mosquitto* client, void* self, int code) {
    if (code == 0) mosquitto_subscribe(client, nullptr, static_cast<State*>(self)->filter.c_str(), 1);
  }
  // Runs when the broker acknowledges the subscription and wakes the constructor, which waits for
  // it.
  static void on_subscribe(mosquitto*, void* self, int, int, const int*) {
    auto* state = static_cast<State*>(self);
    std::lock_guard hold(state->lock);
    state->subscribed = true;
    state->arrived.notify_all();
  }
  // The payload is copied with its explicit length because it need not end in a zero byte. The
  // retain flag is kept so tests can tell replayed state from live messages.
  static void on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* state = static_cast<State*>(self);
    std::lock_guard hold(state->lock);
    state->messages.push_back(
        {message->topic,
         std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
         message->retain});
    state->arrived.notify_all();
  }
};

// The client is created with a clean session. The constructor returns only once the subscription
// is acknowledged, so anything published afterwards reaches the watcher, and retained messages
// then arrive as well.
MqttWatcher::MqttWatcher(const MqttBroker& broker, const std::string& filter) : state_(std::make_unique<State>()) {
  mosquitto_lib_init();
  state_->filter = filter;
  state_->client = mosquitto_new(nullptr, true, state_.get());
  mosquitto_username_pw_set(state_->client, MqttBroker::USER, MqttBroker::PASSWORD);
  mosquitto_connect_callback_set(state_->client, State::on_connect);
  mosquitto_subscribe_callback_set(state_->client, State::on_subscribe);
  mosquitto_message_callback_set(state_->client, State::on_message);
  if (mosquitto_connect(state_->client, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(state_->client) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("the watcher cannot connect to the broker");
  std::unique_lock hold(state_->lock);
  // The predicate guards against spurious wakeups and a notify that came before the wait started.
  // A timeout throws.
  if (!state_->arrived.wait_for(hold, DEADLINE, [this] { return state_->subscribed; }))
    throw std::runtime_error("the watcher was not subscribed in time");
}

// Disconnects first so the network thread can finish. `loop_stop` with `false` waits for that
// thread instead of cancelling it, and only then is the client destroyed.
MqttWatcher::~MqttWatcher() {
  mosquitto_disconnect(state_->client);
  mosquitto_loop_stop(state_->client, false);
  mosquitto_destroy(state_->client);
}

// Returns a copy taken under the lock, so callers can read it while the network thread keeps
// appending.
std::vector<MqttWatcher::Message> MqttWatcher::messages() const {
  std::lock_guard hold(state_->lock);
  return state_->messages;
}

// Works on the copy from `messages()`, so moving out of it leaves the shared list untouched.
std::vector<MqttWatcher::Message> MqttWatcher::on(const std::string& topic) const {
  std::vector<Message> chosen;
  for (Message& message : messages()) {
    if (message.topic == topic) chosen.push_back(std::move(message));
  }
  return chosen;
}

// Waits for the (skip+1)-th message ever received on `topic`, counted from the first. For example,
// `skip` 1 skips the first match (`seen` 0) and returns the second (`seen` 1). The message is
// copied while still locked, because the pointer from `found` is only valid under the lock.
MqttWatcher::Message MqttWatcher::next_on(const std::string& topic, std::size_t skip) const {
  std::unique_lock hold(state_->lock);
  const auto found = [&]() -> const Message* {
    std::size_t seen = 0;
    for (const Message& message : state_->messages) {
      if (message.topic == topic && seen++ == skip) return &message;
    }
    return nullptr;
  };
  // On timeout, the error lists every message that did arrive, by topic and payload.
  if (!state_->arrived.wait_for(hold, DEADLINE, [&] { return found() != nullptr; })) {
    std::string arrived;
    for (const Message& message : state_->messages) arrived += "\n  " + message.topic + ": " + message.payload;
    throw std::runtime_error("nothing more on " + topic + " in time; arrived:" + arrived);
  }
  return *found();
}

// Publishes at QoS 1 with the retain flag set. A successful return only means the message was
// queued, so callers wait for it with `next_on`.
void MqttWatcher::publish_retained(const std::string& topic, const std::string& payload) {
  if (mosquitto_publish(state_->client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                        true) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("the watcher cannot publish " + topic);
}

}  // namespace korvane::test_support
