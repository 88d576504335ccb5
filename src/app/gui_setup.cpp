#include "app/gui_setup.hpp"

#include <string>

#include "app/program.hpp"
#include "app/remote_functions.hpp"
#include "core/errors.hpp"
#include "core/operator_screen.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "ui/port_probe.hpp"

namespace korvane {

namespace {

constexpr double CLOSE_CHECK_SECONDS = 2;

// Status lines go to the pages; warnings have no box without a display and
// become the callers' log lines.
class PagesScreen : public OperatorScreen {
 public:
  explicit PagesScreen(GuiServer& server) : server_(server) {}
  void show_status_line(std::string_view text) override { server_.write_status_line(text); }
  bool show_warning(std::string_view, std::string_view) override { return false; }

 private:
  GuiServer& server_;
};

std::string start_page_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/index.html"; }

void open_app_window(const std::string& url) {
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

}  // namespace

void choose_gui_port(Program& program) {
  const int configured = static_cast<int>(program.settings.copy().gui_remote_access_port);
  const int port = probe_gui_port(program.log, configured);
  program.settings.change([port](Settings& settings) { settings.gui_remote_access_port = port; });
}

void start_gui(Program& program, bool window) {
  const Settings settings = program.settings.copy();
  const int port = static_cast<int>(settings.gui_remote_access_port);
  GuiServerOptions options{
      .port = port,
      .listen_on_all_interfaces = settings.allow_remote_access == 1,
      .pages = gui_pages_folder(GUI_FOLDER, program.executable),
      .recordings = AUDIO_FOLDER,
      .gui_password = [&program] { return program.settings.copy().gui_password; },
      .window_closed =
          [&program] {
            program.log.line("window closed or reloaded,checking for exit criteria in 2 seconds");
            wait_sec(CLOSE_CHECK_SECONDS);
            program.log.line("page connections still open: " + std::to_string(program.gui->open_pages()));
          },
  };
  try {
    program.gui = std::make_unique<GuiServer>(program.log, std::move(options), remote_functions(program, port));
    program.gui->start();
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    program.gui.reset();
    return;
  }
  program.screen = std::make_unique<PagesScreen>(*program.gui);
  program.log.attach_screen(program.screen.get());
  program.log.line("GUI pages at " + start_page_url(port));
  if (window) open_app_window(start_page_url(port));
}

}  // namespace korvane
