/*
 * Test helpers for starting child processes and servers, making test certificates, and managing
 * loopback ports. start_process forks and execs a program with its stdout and stderr sent to a
 * file, and run_and_wait uses it to drive openssl. ServerProcess runs a Python script in its own
 * scratch folder and polls for a ready file that holds the port. The script appends JSON lines to
 * an events file, which events() reads back in full on each call. closed_port binds a port below
 * the ephemeral range to check it is free, then closes the socket, so nothing listens on that
 * port.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvane::test_support {

namespace fs = std::filesystem;

// Each byte becomes two lowercase digits, high nibble first; for example byte 0xA7 gives "a7". The
// cast to unsigned char keeps bytes above 0x7f from shifting in sign bits.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// In the child, stdout and stderr both go to `output`, which is created with mode 0600 if missing;
// if the open fails, the child keeps the streams it inherited. execv does no PATH search, so
// command[0] must be a full path. A failed exec shows up only as exit status 127, and the caller
// must reap the returned pid.
pid_t start_process(const std::vector<std::string>& command, const fs::path& output, int open_flags) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | open_flags, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> argv;
    // execv takes non-const char*, and the pointers into `command` stay valid because the child
    // either replaces its image or exits.
    for (const auto& item : command) argv.push_back(const_cast<char*>(item.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int run_and_wait(const std::vector<std::string>& command, const fs::path& log) {
  // O_APPEND lets successive runs pile up in one log, which the openssl helper reads back on
  // failure.
  const pid_t pid = start_process(command, log, O_APPEND);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, while a failed exec gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  // All three files sit in this object's own scratch folder, so several servers can run at once
  // without sharing files.
  const fs::path ready = scratch_.path() / "ready.json";
  const fs::path events_file = scratch_.path() / "events.jsonl";
  const fs::path output = scratch_.path() / "server-output.txt";
  std::vector<std::string> command = {"/usr/bin/python3", std::string(KORVANE_TEST_SERVERS) + "/" + script,
                                      "--ready", ready.string(), "--events", events_file.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());

  pid_ = start_process(command, output, O_TRUNC);

  // Readiness, not speed: the generous limit only guards against a server
  // that died or never came up.
  for (int step = 0; step < 3000; ++step) {
    // The port comes from the "port" key of the ready file; parse and at() throw if the file is
    // not that JSON.
    if (fs::exists(ready)) {
      port_ = nlohmann::json::parse(read_file(ready)).at("port").get<int>();
      return;
    }
    int status = 0;
    // WNOHANG only polls. If the child has already exited, it is reaped here and its output goes
    // into the error.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error(script + " ended before listening:\n" + read_file(output));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A throwing constructor never runs the destructor, so the stuck child is killed and reaped here
  // before the throw.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error(script + " did not start listening:\n" + read_file(output));
}

// pid_ is positive only while a started, unreaped child is owned. SIGTERM is followed by a
// blocking wait, so no zombie is left.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<nlohmann::json> ServerProcess::events() const {
  std::vector<nlohmann::json> all;
  // The whole file is read again on each call, so the result holds everything the server has
  // written so far. Blank lines are skipped, and every other line must parse as JSON.
  std::istringstream text(read_file(scratch_.path() / "events.jsonl"));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) all.push_back(nlohmann::json::parse(line));
  }
  return all;
}

std::vector<nlohmann::json> ServerProcess::events(const std::string& kind) const {
  std::vector<nlohmann::json> chosen;
  for (auto& event : events()) {
    // at() throws for an event without an "event" key; matches are moved out of the temporary
    // vector.
    if (event.at("event") == kind) chosen.push_back(std::move(event));
  }
  return chosen;
}

const TestCertificates& test_certificates() {
  // Both statics are built once per test process, on first call. folder is declared first, so it
  // outlives `made`, and the paths stay valid for the whole run. If an openssl step throws, `made`
  // stays uninitialized and the next call tries again.
  static TempDir folder;
  static const TestCertificates made = [] {
    const fs::path dir = folder.path();
    const fs::path log = dir / "openssl-output.txt";
    const auto openssl = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), "/usr/bin/openssl");
      if (run_and_wait(arguments, log) != 0)
        throw std::runtime_error("openssl failed:\n" + read_file(log));
    };
    // A P-256 key written unencrypted (-nodes), so servers load it without a passphrase.
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                             "-nodes"};
    const auto make_ca = [&](const std::string& name, const std::string& subject) {
      std::vector<std::string> arguments = {"req", "-x509"};
      arguments.insert(arguments.end(), ec_key.begin(), ec_key.end());
      arguments.insert(arguments.end(), {"-keyout", (dir / (name + ".key")).string(), "-out",
                                         (dir / (name + ".pem")).string(), "-days", "3", "-subj",
                                         subject});
      openssl(arguments);
    };
    // Two self-signed authorities: "ca" signs the server certificate, and "other-ca" signs
    // nothing. All certificates are valid for three days.
    make_ca("ca", "/CN=Korvane Test CA");
    make_ca("other-ca", "/CN=Unrelated Test CA");

    std::vector<std::string> request = {"req"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", (dir / "server.key").string(), "-out",
                                   (dir / "server.csr").string(), "-subj", "/CN=localhost"});
    openssl(request);
    write_file(dir / "server.ext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    // The server request is signed by "ca" with the extension file above, giving the names
    // localhost and 127.0.0.1. -CAcreateserial writes the serial file next to ca.pem.
    openssl({"x509", "-req", "-in", (dir / "server.csr").string(), "-CA", (dir / "ca.pem").string(),
             "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out",
             (dir / "server.pem").string(), "-days", "3", "-extfile", (dir / "server.ext").string()});
    return TestCertificates{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "other-ca.pem"};
  }();
  return made;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  // had_value_ tells unset apart from set-to-empty, so the destructor can restore the exact prior
  // state.
  if (const char* old = std::getenv(name_.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Port 0 lets the kernel choose, and getsockname reads back the port it gave. The socket listens
// but never accepts, so clients connect through the kernel backlog of 8 and then hear nothing.
SilentPort::SilentPort(int port) {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Short-circuit order: any failing step skips the rest and throws.
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, 8) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot open a silent port " + std::to_string(port));
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() {
  if (socket_ >= 0) close(socket_);
}

// getline drops each '\n'; a last line without one is still kept, and a trailing newline adds no
// empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// bind(0) hands out ports of the ephemeral range, where every outgoing
// connection on the machine also takes its local port: a broker restarted on
// such a port can find it taken. Ports below the range stay free.
int first_ephemeral_port() {
  // The file's first number is the low end of the range. 32768 is the fallback when the file
  // cannot be opened.
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 32768;
  range >> first;
  return first;
}

bool bindable(int listener, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Binding to port 0 makes the kernel pick a free port.
  return ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int bound_port(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // A result of 0 means failure, and closed_port counts it as a failed attempt.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

// Picks a random port in [10000, first_ephemeral - 1] and binds it to prove it is free. It reads
// the port back and closes the socket, so connections are refused. For example, with the range
// starting at 32768, the choice is among 22768 ports. If fewer than 1000 ports lie below the
// range, port 0 lets the kernel pick instead. After 200 busy ports in a row it gives up.
int closed_port() {
  constexpr int LOWEST = 10000;
  const int highest = first_ephemeral_port() - 1;
  std::random_device seed;
  std::mt19937 pick(seed());
  // std::max keeps the distribution valid when highest < LOWEST; that case then takes 0 at the
  // next check anyway.
  std::uniform_int_distribution<int> below_range(LOWEST, std::max(LOWEST, highest));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) throw std::runtime_error("socket");
    const int wanted = highest - LOWEST >= 1000 ? below_range(pick) : 0;
    const int port = bindable(listener, wanted) ? bound_port(listener) : 0;
    ::close(listener);
    if (port > 0) return port;
  }
  throw std::runtime_error("no free loopback port");
}

}  // namespace korvane::test_support
