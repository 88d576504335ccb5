// What the integration tests share beside the scratch folder of the unit
// tests (temp_dir.hpp): the stand-in servers (Python scripts under servers/,
// started on a free loopback port and stopped by process id), a test
// certificate authority made with openssl, and a loopback port that accepts
// connections but never says a word.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace korvane::test_support {

std::string to_hex(const std::string& bytes);

// Starts a program with arguments, its output going to `output` (opened
// with `open_flags`).
pid_t start_process(const std::vector<std::string>& command, const std::filesystem::path& output, int open_flags);

// Runs a program with arguments, its output appended to `log`, and waits;
// its exit status, or -1 when it did not exit.
int run_and_wait(const std::vector<std::string>& command, const std::filesystem::path& log);

// One of the scripts in servers/, run by Debian's python3 in its own
// scratch folder. The constructor returns once the server listens; the
// destructor stops it by its process id.
class ServerProcess {
 public:
  ServerProcess(const std::string& script, const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return scratch_.path(); }

  // Every event recorded so far, or those of one kind, in order.
  std::vector<nlohmann::json> events() const;
  std::vector<nlohmann::json> events(const std::string& kind) const;

 private:
  TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A certificate authority and a server certificate it signed for
// "localhost" and 127.0.0.1, plus an unrelated authority that trusts nothing
// the servers show.
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
  std::filesystem::path other_ca;
};
const TestCertificates& test_certificates();

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// A loopback port whose connections complete but are never served: `port`,
// or a free one when 0. Fails when `port` is taken.
class SilentPort {
 public:
  explicit SilentPort(int port = 0);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on: connections are refused. It lies
// below the ephemeral range, so a server can be started on it, stopped and
// started again.
int closed_port();

// Lines of `text` in order.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace korvane::test_support

namespace korvane::test_support {

// A real mosquitto broker on loopback: a plain listener and a TLS one with
// the test authority's server certificate, both asking for the login USER
// and PASSWORD. stop() and start() keep its ports and, as a broker kept on
// disk does, its retained messages.
class MqttBroker {
 public:
  static constexpr const char* USER = "korvane";
  static constexpr const char* PASSWORD = "broker secret of Station 7";

  MqttBroker();
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Returns once the broker accepts connections.
  void start();
  void stop();

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string url() const;  // mqtt://USER@127.0.0.1:port

 private:
  TempDir scratch_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
};

// An MQTT client that subscribes to `filter` on the broker's plain listener
// and keeps every message it gets, as Home Assistant or a crew's dashboard
// would see them.
class MqttWatcher {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };

  explicit MqttWatcher(const MqttBroker& broker, const std::string& filter = "#");
  ~MqttWatcher();
  MqttWatcher(const MqttWatcher&) = delete;
  MqttWatcher& operator=(const MqttWatcher&) = delete;

  std::vector<Message> messages() const;
  std::vector<Message> on(const std::string& topic) const;

  // The first message on `topic` after the `skip` earlier ones there,
  // waited for up to a generous deadline; fails the wait with what arrived.
  Message next_on(const std::string& topic, std::size_t skip = 0) const;

  // Publishes a retained message, as an earlier run of Korvane left it.
  void publish_retained(const std::string& topic, const std::string& payload);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::test_support
