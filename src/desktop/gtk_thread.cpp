#include "desktop/gtk_thread.hpp"

#include <exception>
#include <future>
#include <memory>

namespace korvane {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_gtk_thread(const std::function<void()>& work) {
  if (on_gtk_thread()) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post_to_gtk_thread([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

guint post_to_gtk_thread(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke: invoke would run the
  // work at once on a thread that happens to be able to take the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), delete_posted);
  const guint id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return id;
}

}  // namespace korvane
