/*
 * Finds the GUI port by connecting to each candidate on the IPv4 loopback address: a port that
 * accepts a connection counts as taken, and the next one up is tried.
 */
#include "ui/port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/errors.hpp"
#include "core/log.hpp"

namespace korvane {

namespace {

constexpr int HIGHEST_PORT = 65535;

// Something accepts a connection on the IPv4 loopback address at `port`.
bool in_use(int port) {
  // A successful connect means a listener; any connect failure, refused or otherwise, counts as
  // free.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) throw Failure("the GUI port probe cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

}  // namespace

int probe_gui_port(Logger& log, int configured_port) {
  int port = configured_port;
  while (in_use(port)) {
    // Checked before the step, so 65535 itself is still probed, and only a taken 65535 fails.
    if (port >= HIGHEST_PORT) throw Failure("no free GUI port from " + std::to_string(configured_port) + " up");
    ++port;
    log.line("Desired port was in use, trying port " + std::to_string(port) + " instead");
  }
  return port;
}

}  // namespace korvane
