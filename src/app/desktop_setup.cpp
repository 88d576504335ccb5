#include "app/desktop_setup.hpp"

#include <chrono>
#include <thread>

#include "app/gui_setup.hpp"
#include "app/program.hpp"
#include "core/operator_screen.hpp"
#include "ui/error_box.hpp"
#include "ui/error_window.hpp"
#include "ui/tray_icon.hpp"

namespace korvane {

namespace {

constexpr const char* TRAY_IMAGE = "Korvane.ico";

class ProgramScreen : public OperatorScreen {
 public:
  explicit ProgramScreen(Program& program) : program_(program) {}

  void show_status_line(std::string_view text) override {
    if (program_.gui) program_.gui->write_status_line(text);
  }
  bool show_warning(std::string_view title, std::string_view text) override {
    if (!program_.display_available) return false;
    show_error_box(title, text);
    return true;
  }

 private:
  Program& program_;
};

}  // namespace

std::unique_ptr<OperatorScreen> program_screen(Program& program) { return std::make_unique<ProgramScreen>(program); }

bool show_in_error_window(Program& program, std::string_view title, std::string_view text) {
  if (!program.error_window) return false;
  program.error_window->display_error(title, text);
  return true;
}

void run_with_tray(Program& program) {
  // The port and the scheme are read at each click: a port changed from the
  // GUI is the one the next start listens on; remote access means HTTPS.
  program.tray = std::make_unique<TrayIcon>(program.settings.copy().instance_id, TRAY_IMAGE, [&program] {
    const Settings settings = program.settings.copy();
    open_gui_in_browser(static_cast<int>(settings.gui_remote_access_port), settings.allow_remote_access == 1);
  });
  program.tray->run(program.log, [&program] {
    start_gui(program, program.settings.copy().start_headless != 1);
    start(loop_context(program));
  });
  // The tray stops only in exit(), which ends the process in a moment.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void renew_tray_text(Program& program) {
  if (program.tray) program.tray->renew_text(program.settings.copy().instance_id);
}

}  // namespace korvane
