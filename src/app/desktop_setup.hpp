// The operator's screen for the whole program: status lines to the GUI
// pages, warnings to the error box when there is a display (else the
// callers' log lines), audio failures in the error window, and the tray
// that takes over the start-up task when there is a display.
#pragma once

#include <memory>
#include <string_view>

namespace korvane {

class Desktop;
class OperatorScreen;
struct Program;

// The desktop module with GTK initialised on the calling thread, or none:
// no display is named (DISPLAY, WAYLAND_DISPLAY), GTK cannot open it, or
// the module cannot be loaded (which is said on standard error).
std::unique_ptr<Desktop> open_desktop();

// Attached to the program's log at start-up, before anything may warn.
std::unique_ptr<OperatorScreen> program_screen(Program& program);

// Shows the error window with these lines for 2 seconds when there is a
// display; false without one.
bool show_in_error_window(Program& program, std::string_view title, std::string_view text);

// With a display: the tray icon runs on this task until exit; its start
// action serves the GUI (in an app window unless start_headless is 1) and
// runs the detection loop.
[[noreturn]] void run_with_tray(Program& program);

// The tray's text after a save; nothing before the tray exists.
void renew_tray_text(Program& program);

// Opens the default browser at http://localhost:{port}/index.html (https://
// with `tls`) through `xdg-open` with an argument list, without waiting for
// it and with its output discarded. Nothing happens, and nothing is printed,
// when it cannot be started.
void open_gui_in_browser(int port, bool tls);

}  // namespace korvane
