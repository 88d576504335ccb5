// Shows the error window or raises the error box the way the program does,
// for the end-to-end test, and tells on standard output what is on screen:
//
//   korvane_desktop_probe window TITLE TEXT            display_error on the GTK thread, before any loop
//   korvane_desktop_probe window-from-task TITLE TEXT  display_error from a task while the GTK loop runs
//   korvane_desktop_probe box TITLE TEXT               the error box from a task while the GTK loop runs
//   korvane_desktop_probe box-startup TITLE TEXT       the error box on the GTK thread, before any loop
//
// Without a display it ends with status 3 and prints nothing. Once a window
// is drawn it prints "shown title=... header=... text=..." as GTK holds them.
// Lines on standard input: "ping" is answered "pong" by a thread that is
// neither the GTK thread nor the one that raised the box; "close" presses the
// box's button, as the operator would.
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/error_box.hpp"
#include "desktop/error_window.hpp"
#include "desktop/gtk_thread.hpp"

namespace {

using namespace korvane;

constexpr int NO_DISPLAY = 3;
constexpr int USAGE = 2;

class Probe {
 public:
  void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    std::cout << line << std::endl;
  }

  // GTK thread: reports the first shown window of the kind asked for once
  // it has been drawn.
  void watch_for(bool box) {
    box_ = box;
    g_timeout_add(20, &Probe::look, this);
  }

  // A thread of its own: answers the test's lines on standard input.
  void serve_input() {
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        if (line == "ping") say("pong");
        if (line == "close") {
          close_requested_ = true;
          post_to_gtk_thread(press_close);
        }
      }
    }).detach();
  }

  bool close_requested() const { return close_requested_; }

 private:
  static gboolean look(gpointer self) {
    auto* probe = static_cast<Probe*>(self);
    GtkWidget* shown = probe->find_shown();
    if (!shown) return G_SOURCE_CONTINUE;
    g_signal_connect_after(shown, "draw", G_CALLBACK(&Probe::drawn), probe);
    gtk_widget_queue_draw(shown);
    return G_SOURCE_REMOVE;
  }

  GtkWidget* find_shown() const {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
      GtkWidget* window = GTK_WIDGET(item->data);
      if (gtk_widget_get_mapped(window) && GTK_IS_MESSAGE_DIALOG(window) == box_) found = window;
    }
    g_list_free(windows);
    return found;
  }

  static gboolean drawn(GtkWidget* window, cairo_t*, gpointer self) {
    auto* probe = static_cast<Probe*>(self);
    if (!probe->reported_.exchange(true)) {
      g_object_set_data(G_OBJECT(window), "probe", probe);
      // After this frame has gone to the display.
      g_idle_add(&Probe::report, window);
    }
    return FALSE;
  }

  static gboolean report(gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    auto* probe = static_cast<Probe*>(g_object_get_data(G_OBJECT(window), "probe"));
    gdk_display_sync(gdk_display_get_default());
    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
    const char* header = GTK_IS_HEADER_BAR(bar) ? gtk_header_bar_get_title(GTK_HEADER_BAR(bar)) : nullptr;
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    probe->say(std::string("shown title=") + (title ? title : "") +
               " header=" + (header ? header : "") + " text=" + text_of(window));
    return G_SOURCE_REMOVE;
  }

  // The box's message, or the error window's line: the label in row 0,
  // column 0 of its grid (nothing when it is not laid out that way).
  static std::string text_of(GtkWidget* window) {
    if (GTK_IS_MESSAGE_DIALOG(window)) {
      gchar* text = nullptr;
      g_object_get(window, "text", &text, nullptr);
      std::string result = text ? text : "";
      g_free(text);
      return result;
    }
    GtkWidget* grid = gtk_bin_get_child(GTK_BIN(window));
    if (!GTK_IS_GRID(grid)) return "";
    GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), 0, 0);
    return GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }

  static void press_close() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data)) continue;
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), GTK_RESPONSE_CLOSE);
      if (button) gtk_button_clicked(GTK_BUTTON(button));
    }
    g_list_free(windows);
  }

  std::mutex lock_;
  bool box_ = false;
  std::atomic<bool> reported_{false};
  std::atomic<bool> close_requested_{false};
};

// Runs `raise` on a task while the GTK thread runs a loop, as the tray's
// loop would; the loop ends when `raise` has returned.
void from_task(const std::function<void()>& raise) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread([&] {
    raise();
    post_to_gtk_thread([loop] { g_main_loop_quit(loop); });
  }).detach();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: korvane_desktop_probe window|window-from-task|box|box-startup TITLE TEXT\n";
    return USAGE;
  }
  const std::string mode = argv[1], title = argv[2], text = argv[3];
  auto window = ErrorWindow::create();
  if (!window) return NO_DISPLAY;
  Probe probe;
  probe.serve_input();
  if (mode == "window") {
    probe.say("showing the error window");
    window->display_error(title, text);
    probe.say("error window done");
  } else if (mode == "window-from-task") {
    probe.watch_for(false);
    from_task([&] { window->display_error(title, text); });
    probe.say("error window done");
  } else if (mode == "box" || mode == "box-startup") {
    probe.watch_for(true);
    auto raise = [&] {
      show_error_box(title, text);
      probe.say(std::string("box returned, close pressed before: ") + (probe.close_requested() ? "yes" : "no"));
    };
    if (mode == "box") {
      from_task(raise);
    } else {
      raise();
    }
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return USAGE;
  }
  return 0;
}
