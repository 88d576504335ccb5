#include "app/desktop_setup.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/gui_setup.hpp"
#include "app/program.hpp"
#include "core/operator_screen.hpp"
#include "core/own_library.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "desktop/desktop.hpp"
#include "ui/gui_server.hpp"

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
    if (!program_.desktop) return false;
    program_.desktop->show_error_box(title, text);
    return true;
  }

 private:
  Program& program_;
};

}  // namespace

std::unique_ptr<Desktop> open_desktop() {
  // Without a display to name, neither GTK nor its libraries are loaded.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
  const LoadedLibrary module = load_own_library("libkorvane_desktop.so", KORVANE_DESKTOP_BUILT, RTLD_NOW | RTLD_LOCAL);
  if (!module.handle) {
    std::cerr << module.failure << " - running without the tray icon and error windows\n";
    return nullptr;
  }
  using Opener = Desktop* (*)();
  const auto opener = reinterpret_cast<Opener>(dlsym(module.handle, "korvane_open_desktop"));
  if (!opener) {
    std::cerr << "libkorvane_desktop.so has no entry point - running without "
                 "the tray icon and error windows\n";
    return nullptr;
  }
  return std::unique_ptr<Desktop>(opener());
}

std::unique_ptr<OperatorScreen> program_screen(Program& program) { return std::make_unique<ProgramScreen>(program); }

bool show_in_error_window(Program& program, std::string_view title, std::string_view text) {
  if (!program.desktop) return false;
  program.desktop->display_error(title, text);
  return true;
}

void run_with_tray(Program& program) {
  // The port and the scheme are read at each click: a port changed from the
  // GUI is the one the next start listens on; remote access means HTTPS.
  const auto open_gui = [&program] {
    const Settings settings = program.settings.copy();
    open_gui_in_browser(static_cast<int>(settings.gui_remote_access_port), settings.allow_remote_access == 1);
  };
  program.desktop->run_tray(program.settings.copy().instance_id, TRAY_IMAGE, open_gui, [&program] {
    spawn(program.log, [&program] {
      start_gui(program, program.settings.copy().start_headless != 1);
      run_detection_loop(loop_context(program));
    });
  });
  // The tray stops only in shut_down(), which ends the process in a moment.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void renew_tray_text(Program& program) {
  if (program.desktop) program.desktop->renew_tray_text(program.settings.copy().instance_id);
}

void open_gui_in_browser(int port, bool tls) {
  try {
    start_program({"xdg-open", gui_start_page("localhost", port, tls)});
  } catch (const std::exception&) {
    // No browser to start: the operator sees nothing open, as with any link.
  }
}

}  // namespace korvane
