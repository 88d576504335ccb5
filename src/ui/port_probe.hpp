// The GUI port at start-up: the configured port, or the next one up that
// nothing on this machine listens on. It only tests; the server takes the
// port later.
#pragma once

namespace korvane {

class Logger;

// Logs "Desired port was in use, trying port {port} instead" for every step
// up. Fails with Failure when no port up to 65535 is free.
int probe_gui_port(Logger& log, int configured_port);

}  // namespace korvane
