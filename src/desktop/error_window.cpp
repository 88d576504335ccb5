#include "desktop/error_window.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/error_box.hpp"

namespace korvane {

namespace {

constexpr auto SHOWN_FOR = std::chrono::seconds(2);

// What "let the window system process pending events" means here: first a
// round trip to the display, so that the answers to what was just asked
// (mapping, exposure) are among the pending events.
void process_pending_events() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// A tray icon and a one-line window draw nothing that needs OpenGL, yet
// GTK's GL support would map a software renderer (some 50 MB resident on a
// machine without a GPU). An operator who set GDK_GL keeps that choice.
// Before GTK starts, while no other thread reads the environment.
void leave_gl_off() { setenv("GDK_GL", "disable", 0); }

}  // namespace

std::unique_ptr<ErrorWindow> ErrorWindow::create() {
  // Without a display to name, GTK would still set up its caches in the
  // home folder of a headless service before failing.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
  leave_gl_off();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return nullptr;
  // Without a window manager (a kiosk, a virtual display) nobody else would
  // draw the title.
  GtkWidget* title_bar = gtk_header_bar_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), title_bar);
  GtkWidget* grid = gtk_grid_new();
  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_widget_set_margin_top(label, 16);
  gtk_widget_set_margin_bottom(label, 16);
  gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
  gtk_container_add(GTK_CONTAINER(window), grid);
  gtk_widget_show_all(grid);
  gtk_widget_show(title_bar);
  gtk_widget_hide(window);
  return std::unique_ptr<ErrorWindow>(new ErrorWindow(window, label));
}

ErrorWindow::ErrorWindow(GtkWidget* window, GtkWidget* label) : window_(window), label_(label) {}

ErrorWindow::~ErrorWindow() { gtk_widget_destroy(window_); }

void ErrorWindow::display_error(std::string_view title, std::string_view text) {
  run_on_gtk_thread([&] {
    gtk_label_set_text(GTK_LABEL(label_), displayable_text(text).c_str());
    gtk_window_set_title(GTK_WINDOW(window_), displayable_text(title).c_str());
    process_pending_events();
    gtk_widget_show(window_);
    process_pending_events();
  });
  std::this_thread::sleep_for(SHOWN_FOR);
}

}  // namespace korvane
