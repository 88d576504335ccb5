// The error window: a hidden top-level window with one line of text that
// audio device failures show for 2 seconds just before the program exits.
// Creating it is also how start-up learns whether a display is available.
// Owns GTK's initialisation and the claim that makes the creating thread the
// GTK thread (gtk_thread.hpp); it does not own the tray or the error box.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "desktop/gtk_thread.hpp"

namespace korvane {

class ErrorWindow {
 public:
  // Initialises GTK on the calling thread, which becomes the GTK thread (the
  // start-up thread, which later runs the tray's loop), and creates the
  // window, hidden, with its text line: a label in row 0, column 0 of a
  // grid, under a header bar that draws the title inside the window.
  // Nothing, and nothing printed, when GTK cannot open a display: that is
  // the finding "no display". Keep the window for the whole run; destroy it
  // on the GTK thread.
  static std::unique_ptr<ErrorWindow> create();
  ~ErrorWindow();
  ErrorWindow(const ErrorWindow&) = delete;
  ErrorWindow& operator=(const ErrorWindow&) = delete;

  // Any thread. On the GTK thread: sets the line's text, then the title,
  // lets GTK handle pending events, shows the window and handles events
  // again; then the calling thread pauses 2 seconds (blocking the GTK thread
  // when that is the caller). The caller exits the program afterwards.
  // Text that is not UTF-8 is shown with its bad bytes replaced.
  void display_error(std::string_view title, std::string_view text);

 private:
  ErrorWindow(GtkWidget* window, GtkWidget* label);

  GtkThreadClaim claim_;
  GtkWidget* window_;
  GtkWidget* label_;
};

}  // namespace korvane
