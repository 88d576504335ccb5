// Running work on the GTK thread. GTK is single-threaded: the thread that
// initialises it (start-up, which later runs the tray's event loop) claims
// GLib's default main context and keeps it, so "owner of the default
// context" is how any thread finds out whether it is the GTK thread, and the
// context's queue is how other threads hand it work.
#pragma once

#include <glib.h>

#include <functional>

namespace korvane {

// Makes the constructing thread the GTK thread for as long as the claim
// lives. Constructed and destroyed on that thread; a claim can be nested.
// False from held() when another thread already owns the context.
class GtkThreadClaim {
 public:
  GtkThreadClaim() : held_(g_main_context_acquire(g_main_context_default())) {}
  ~GtkThreadClaim() {
    if (held_) g_main_context_release(g_main_context_default());
  }
  GtkThreadClaim(const GtkThreadClaim&) = delete;
  GtkThreadClaim& operator=(const GtkThreadClaim&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Whether the calling thread is the GTK thread.
bool on_gtk_thread();

// Runs `work` on the GTK thread and returns when it has run; a failure
// thrown by `work` is thrown again here. On the GTK thread it runs at once;
// on another thread it is queued on the GTK thread's loop and only the
// caller waits (until the loop runs, when called before that).
void run_on_gtk_thread(const std::function<void()>& work);

// Queues `work` for the GTK thread's loop and returns at once, from any
// thread, the GTK thread included: it runs on the loop's next turn. Returns
// the id of its GLib source, for withdrawing work that has not run yet.
guint post_to_gtk_thread(std::function<void()> work);

}  // namespace korvane
