#include "desktop/tray_icon.hpp"

#include "desktop/error_box.hpp"
#include "desktop/gtk_thread.hpp"

namespace korvane {

namespace {

constexpr const char* INDICATOR_NAME = "mon";

void run_open_action(GtkMenuItem*, gpointer action) { (*static_cast<std::function<void()>*>(action))(); }

// The image only when it can be read as one: the indicator would otherwise
// look the name up in the icon theme and complain about it.
std::string loadable_icon(const std::filesystem::path& icon_file) {
  std::error_code ignored;
  const std::filesystem::path path = std::filesystem::absolute(icon_file, ignored);
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!image) return "";
  g_object_unref(image);
  return path.string();
}

}  // namespace

std::string tray_text(std::string_view instance_id) { return "Open Korvane GUI " + std::string(instance_id); }

std::optional<std::string> renewed_tray_text(std::string_view instance_id) {
  if (instance_id.empty()) return std::nullopt;
  return tray_text(instance_id);
}

TrayIcon::TrayIcon(std::string_view instance_id, const std::filesystem::path& icon_file,
                   std::function<void()> open_action)
    : indicator_(app_indicator_new(INDICATOR_NAME, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
      loop_(g_main_loop_new(nullptr, FALSE)),
      open_action_(std::move(open_action)) {
  show_text(tray_text(instance_id));
  const std::string icon = loadable_icon(icon_file);
  if (!icon.empty()) app_indicator_set_icon_full(indicator_, icon.c_str(), INDICATOR_NAME);
}

TrayIcon::~TrayIcon() {
  g_object_unref(indicator_);
  g_main_loop_unref(loop_);
}

void TrayIcon::show_text(const std::string& text) {
  const std::string shown = displayable_text(text);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* entry = gtk_menu_item_new_with_label(shown.c_str());
  g_signal_connect(entry, "activate", G_CALLBACK(run_open_action), &open_action_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  gtk_widget_show_all(menu);
  // The indicator keeps the menu (and drops the one it replaces).
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator_, entry);
  app_indicator_set_title(indicator_, shown.c_str());
  entry_ = entry;
}

void TrayIcon::run(std::function<void()> started) {
  const guint start = post_to_gtk_thread([this, started = std::move(started)] {
    if (stopped_) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    started();
  });
  g_main_loop_run(loop_);
  // Stopped before the start came up: it must not run on a later loop,
  // when this icon may be gone.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, start)) g_source_destroy(pending);
}

void TrayIcon::renew_text(std::string_view instance_id) {
  const std::optional<std::string> text = renewed_tray_text(instance_id);
  if (!text || stopped_) return;
  run_on_gtk_thread([&] { show_text(*text); });
}

void TrayIcon::stop() {
  stopped_ = true;
  // References rather than `this`: the icon may be gone by the time the
  // loop gets to this.
  post_to_gtk_thread([indicator = APP_INDICATOR(g_object_ref(indicator_)), loop = g_main_loop_ref(loop_)] {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_main_loop_quit(loop);
    g_main_loop_unref(loop);
    g_object_unref(indicator);
  });
}

std::string TrayIcon::text() const {
  std::string text;
  run_on_gtk_thread([&] { text = gtk_menu_item_get_label(GTK_MENU_ITEM(entry_)); });
  return text;
}

std::string TrayIcon::title() const {
  std::string title;
  run_on_gtk_thread([&] {
    const gchar* shown = app_indicator_get_title(indicator_);
    title = shown ? shown : "";
  });
  return title;
}

void TrayIcon::activate_entry() {
  run_on_gtk_thread([&] { gtk_menu_item_activate(GTK_MENU_ITEM(entry_)); });
}

}  // namespace korvane
