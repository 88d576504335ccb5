// The tray icon: an indicator named "mon" whose single menu entry, also its
// default action, opens the GUI in the browser, and whose start action brings
// up the GUI server and the detection loop. Owns the indicator, its menu and
// the tray's event loop; opening the GUI, the GUI server and the loop are
// the caller's.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// "Open Korvane GUI {instance_id}"; with an empty id the text ends in a blank.
std::string tray_text(std::string_view instance_id);

// The tray text after a settings save with `instance_id`; nothing when the
// tray keeps the text it has (an empty id).
std::optional<std::string> renewed_tray_text(std::string_view instance_id);

class TrayIcon {
 public:
  // GTK thread, after ErrorWindow::create() gave a window. The indicator,
  // hidden until run() starts, with one menu entry tray_text(instance_id)
  // that is also the default (secondary-activate) action and runs
  // `open_action` on the GTK thread, and the same text as its title. Its
  // image is `icon_file` when that loads as an image; otherwise it has none,
  // silently.
  TrayIcon(std::string_view instance_id, const std::filesystem::path& icon_file, std::function<void()> open_action);
  // GTK thread.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // GTK thread: runs the tray's event loop until stop(). Once the loop runs,
  // the icon becomes visible and `started` runs on the GTK thread; it must
  // return at once (hand what takes long to a task) and must not throw.
  void run(std::function<void()> started);
  // Any thread: applies renewed_tray_text(instance_id) to the entry and the
  // title and returns once they show it. Does nothing after stop().
  void renew_text(std::string_view instance_id);
  // Any thread: hides the icon and ends run() (at once when run() has not
  // started yet). Returns without waiting for either.
  void stop();
  // The GTK thread, or any thread while run() runs: the entry's text, the
  // title, and what activating the entry does (as the operator's click).
  std::string text() const;
  std::string title() const;
  void activate_entry();

 private:
  void show_text(const std::string& text);  // GTK thread

  AppIndicator* indicator_;
  GtkWidget* entry_ = nullptr;
  GMainLoop* loop_;
  std::function<void()> open_action_;
  std::atomic<bool> stopped_{false};
};

}  // namespace korvane
