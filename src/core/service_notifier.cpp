#include "core/service_notifier.hpp"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace korvane {

ServiceNotifier::ServiceNotifier() : under_systemd_(std::getenv("NOTIFY_SOCKET") != nullptr) {}

void ServiceNotifier::block_read() {
  if (!under_systemd_) return;
  // A failed send changes nothing here: systemd restarts us if pings stop.
  if (!ready_.exchange(true)) sd_notify(0, "READY=1\nSTATUS=Listening to the channel");
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace korvane
