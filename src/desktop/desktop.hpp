// The operator's desktop: the error window, the error box and the tray icon.
// They are built on GTK in a module of their own (libkorvane_desktop.so),
// loaded only when there is a display to show them on, so that a headless
// station never maps GTK. The program sees only this interface; the module
// uses nothing of the program's but what is passed in.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace korvane {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The error window (error_window.hpp): shown for 2 seconds just before
  // the program exits.
  virtual void display_error(std::string_view title, std::string_view text) = 0;
  // The error box (error_box.hpp), for warnings while the program runs.
  virtual void show_error_box(std::string_view title, std::string_view text) = 0;

  // On the thread that opened the desktop: makes the tray icon
  // (tray_icon.hpp) and runs its loop until stop_tray(); `started` runs on
  // that thread once the loop runs, and must return at once.
  virtual void run_tray(std::string_view instance_id, const std::filesystem::path& icon_file,
                        std::function<void()> open_action, std::function<void()> started) = 0;
  // Any thread: nothing before run_tray() has made the icon.
  virtual void renew_tray_text(std::string_view instance_id) = 0;
  virtual void stop_tray() = 0;
};

}  // namespace korvane

// The module's entry point: initialises GTK on the calling thread, which
// becomes the GTK thread, and returns the desktop, or null when GTK cannot
// open the display. The caller owns what it returns.
extern "C" korvane::Desktop* korvane_open_desktop();
