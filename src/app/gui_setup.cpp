/*
 * Starts the operator's GUI server from the settings in force. choose_gui_port fixes the port
 * first. start_gui then builds the server options, adding TLS when remote access is on, and hands
 * the server the remote functions bound to that port. Failures at either the certificate step or
 * the server start are logged and leave program.gui empty; the rest of the program goes on.
 */
#include "app/gui_setup.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/build_version.hpp"
#include "app/program.hpp"
#include "app/remote_functions.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "ui/gui_certificate.hpp"
#include "ui/metrics_exposition.hpp"
#include "ui/port_probe.hpp"

namespace korvane {

namespace {

// Seconds to wait after a window closes before the open page connections are counted.
constexpr double CLOSE_CHECK_SECONDS = 2;

std::string this_host_name() {
  // Passing one byte less than the buffer keeps the terminating zero from the initialiser even if
  // the name is cut short; a failed call yields an empty name.
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Remote access speaks TLS only: the operator's certificate or the one made
// in the working folder, whose fingerprint is logged for pinning. Fails (and
// so no server starts) when the pair cannot be used.
std::optional<GuiCertificate> gui_tls(Program& program, const Settings& settings) {
  // Without remote access there is no TLS, and the server does not listen on all interfaces (see
  // listen_on_all_interfaces below).
  if (settings.allow_remote_access != 1) return std::nullopt;
  // The host name and the working folder "." go to gui_certificate for the case where no operator
  // pair is configured.
  GuiCertificate pair =
      gui_certificate(settings.tls_certificate, settings.tls_key, ".", this_host_name(), program.log);
  program.log.line("GUI certificate " + pair.certificate.string() +
                   " SHA-256 fingerprint: " + certificate_fingerprint(pair.certificate));
  return pair;
}

void open_app_window(const std::string& url) {
  // Tries Chromium in app mode first; if it cannot be started, the default browser through
  // xdg-open; if neither starts, nothing happens.
  try {
    start_program({"chromium", "--app=" + url});
  } catch (const std::exception&) {
    try {
      start_program({"xdg-open", url});
    } catch (const std::exception&) {
      // No browser: the operator opens the pages from the tray or elsewhere.
    }
  }
}

std::vector<LoadedToneSet> loaded_tone_sets(const ToneTables& tables) {
  // One snapshot is taken, so names and descriptions are paired by position from the same reload.
  const auto tones = tables.current();
  std::vector<LoadedToneSet> loaded;
  for (std::size_t position = 0; position < tones->size(); ++position) {
    loaded.push_back({tones->tone_sets()[position].name, tones->descriptions()[position]});
  }
  return loaded;
}

// Read without the capture lock or any lock the detection loop waits on.
std::string metrics_text(Program& program) {
  return metrics_exposition(MetricsScrape{
      .version = std::string(build_version()),
      .counts = program.metrics.counts(),
      .loaded_tone_sets = loaded_tone_sets(program.tones),
      .peak_level = program.readings.max_audio_level.load(),
      .frequency_hz = program.readings.freq.load(),
      .input_overflows = program.capture.overflowed_reads(),
  });
}

}  // namespace

void choose_gui_port(Program& program) {
  // For example, if the configured 8080 is taken and 8081 is free, the settings hold 8081 until
  // the next save writes it.
  const int configured = static_cast<int>(program.settings.copy().gui_remote_access_port);
  const int port = probe_gui_port(program.log, configured);
  program.settings.change([port](Settings& settings) { settings.gui_remote_access_port = port; });
}

void start_gui(Program& program, bool window) {
  // One copy for the whole start, so the port, TLS and interface choice all agree.
  const Settings settings = program.settings.copy();
  const int port = static_cast<int>(settings.gui_remote_access_port);
  std::optional<GuiCertificate> tls;
  try {
    // A certificate failure returns before any server exists, so remote access never falls back to
    // an unencrypted server.
    tls = gui_tls(program, settings);
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    program.log.line("GUI server not started: with allow_remote_access = 1 it serves HTTPS only, and that needs a usable certificate");
    return;
  }
  // The password is read through program at each request, so a password changed from the GUI
  // applies without a restart.
  GuiServerOptions options{
      .port = port,
      .listen_on_all_interfaces = settings.allow_remote_access == 1,
      .pages = gui_pages_folder(GUI_FOLDER, program.executable),
      .recordings = AUDIO_FOLDER,
      .gui_password = [&program] { return program.settings.copy().gui_password; },
      .window_closed =
          [&program] {
            // Runs after a page closes or reloads; the wait comes before the count of still-open
            // page connections is logged.
            program.log.line("window closed or reloaded,checking for exit criteria in 2 seconds");
            wait_sec(CLOSE_CHECK_SECONDS);
            program.log.line("page connections still open: " + std::to_string(program.gui->open_pages()));
          },
      .metrics = [&program] { return metrics_text(program); },
      .tls = tls,
  };
  try {
    // If construction or start throws, the server is dropped, so program.gui stays empty and later
    // status writes skip it.
    program.gui = std::make_unique<GuiServer>(program.log, std::move(options), remote_functions(program, port));
    program.gui->start();
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    program.gui.reset();
    return;
  }
  const std::string start_page = gui_start_page("127.0.0.1", port, tls.has_value());
  program.log.line("GUI pages at " + start_page);
  if (window) open_app_window(start_page);
}

}  // namespace korvane
