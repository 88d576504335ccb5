// The desktop module's side of desktop.hpp: GTK's error window, error box
// and tray icon behind the interface the program loads.
#include <atomic>
#include <memory>

#include "desktop/desktop.hpp"
#include "desktop/error_box.hpp"
#include "desktop/error_window.hpp"
#include "desktop/tray_icon.hpp"

namespace korvane {

namespace {

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(std::unique_ptr<ErrorWindow> window) : window_(std::move(window)) {}

  void display_error(std::string_view title, std::string_view text) override { window_->display_error(title, text); }

  void show_error_box(std::string_view title, std::string_view text) override { korvane::show_error_box(title, text); }

  void run_tray(std::string_view instance_id, const std::filesystem::path& icon_file, std::function<void()> open_action,
                std::function<void()> started) override {
    tray_ = std::make_unique<TrayIcon>(instance_id, icon_file, std::move(open_action));
    shown_tray_ = tray_.get();
    tray_->run(std::move(started));
  }

  void renew_tray_text(std::string_view instance_id) override {
    if (TrayIcon* tray = shown_tray_) tray->renew_text(instance_id);
  }

  void stop_tray() override {
    if (TrayIcon* tray = shown_tray_) tray->stop();
  }

 private:
  std::unique_ptr<ErrorWindow> window_;
  std::unique_ptr<TrayIcon> tray_;              // the GTK thread's
  std::atomic<TrayIcon*> shown_tray_{nullptr};  // what other threads may reach
};

}  // namespace

}  // namespace korvane

extern "C" korvane::Desktop* korvane_open_desktop() {
  std::unique_ptr<korvane::ErrorWindow> window = korvane::ErrorWindow::create();
  if (!window) return nullptr;
  return new korvane::GtkDesktop(std::move(window));
}
