// What the integration tests share beside the scratch folder of the unit
// tests (temp_dir.hpp): the stand-in servers (Python scripts under servers/,
// started on a free loopback port and stopped by process id), a test
// certificate authority made with openssl, and a loopback port that accepts
// connections but never says a word.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace korvane::test_support {

std::string to_hex(const std::string& bytes);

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

// A loopback port that nothing listens on: connections are refused.
int closed_port();

// Lines of `text` in order.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace korvane::test_support
