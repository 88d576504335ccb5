// What systemd hears from Korvane run as a Type=notify service: ready once
// the capture stream delivers, then a watchdog ping with every block the
// detection loop reads, so that a loop that hangs stops the pings and gets
// the service restarted. Without systemd (no NOTIFY_SOCKET) nothing is sent.
#pragma once

#include <atomic>

namespace korvane {

class ServiceNotifier {
 public:
  ServiceNotifier();  // looks for systemd's socket once

  // A block was read: the first call reports ready, every call pings.
  void block_read();

 private:
  bool under_systemd_;
  std::atomic<bool> ready_{false};
};

}  // namespace korvane
