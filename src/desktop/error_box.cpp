#include "desktop/error_box.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "desktop/gtk_thread.hpp"

namespace korvane {

namespace {

// GTK thread. The title goes into a header bar as well as to the window
// system, so that it shows even where no window manager draws frames.
GtkWidget* make_error_box(const std::string& title, const std::string& text) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  GtkWidget* title_bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(title_bar), title.c_str());
  gtk_widget_show(title_bar);
  gtk_window_set_titlebar(GTK_WINDOW(box), title_bar);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  return box;
}

void fulfil_and_close(GtkDialog* box, gint /*response*/, gpointer closed) {
  static_cast<std::promise<void>*>(closed)->set_value();
  gtk_widget_destroy(GTK_WIDGET(box));
}

void delete_promise(gpointer closed, GClosure*) { delete static_cast<std::promise<void>*>(closed); }

}  // namespace

std::string displayable_text(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

void show_error_box(std::string_view title, std::string_view text) {
  std::string shown_title = displayable_text(title), shown_text = displayable_text(text);
  if (on_gtk_thread()) {
    GtkWidget* box = make_error_box(shown_title, shown_text);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return;
  }
  auto* closed = new std::promise<void>();
  std::future<void> answered = closed->get_future();
  post_to_gtk_thread([shown_title, shown_text, closed] {
    GtkWidget* box = make_error_box(shown_title, shown_text);
    // The promise lives as long as the box's handler: the first answer
    // (the button, or the window closed) fulfils it and destroys the box.
    g_signal_connect_data(box, "response", G_CALLBACK(fulfil_and_close), closed, delete_promise, GConnectFlags{});
    gtk_widget_show(box);
  });
  answered.wait();
}

}  // namespace korvane
