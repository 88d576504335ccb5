/*
 * Starts detached threads that log any exception their work throws, counts such threads so a
 * caller can wait for them, and sleeps in bounded steps. TaskGroup raises its counter before a
 * thread exists and lowers it when the work ends, whether it returns, throws or never starts,
 * waking wait() each time.
 */
#include "core/tasks.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

namespace korvane {

void spawn(Logger& log, std::function<void()> work) {
  // The Logger is captured by reference, so it must outlive every task.
  std::thread([&log, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      log.line(current_exception_details());
    }
  }).detach();
}

void TaskGroup::spawn(Logger& log, std::function<void()> work) {
  {
    std::lock_guard hold(lock_);
    // The task is counted before its thread starts, so a wait() right after spawn cannot see zero
    // while the task is pending.
    ++running_;
  }
  const auto one_ended = [this] {
    std::lock_guard hold(lock_);
    --running_;
    ended_.notify_all();
  };
  try {
    korvane::spawn(log, [one_ended, work = std::move(work)] {
      struct Ended {
        decltype(one_ended) note;
        // The destructor runs whether work returns or throws, so the count comes back down.
        ~Ended() { note(); }
      } ended{one_ended};
      work();
    });
  } catch (...) {
    one_ended();  // no thread could be started
    throw;
  }
}

void TaskGroup::wait() const {
  std::unique_lock hold(lock_);
  ended_.wait(hold, [this] { return running_ == 0; });
}

void wait_sec(double seconds) {
  if (seconds <= 0) return;
  // The clock is re-read after each pause, so the total wait is at least `seconds` even if a pause
  // ends early.
  const double start = now_seconds();
  while (now_seconds() - start < seconds) pause_for(0.01);
}

void pause_for(double seconds) {
  // The negated comparison also returns at once for NaN.
  if (!(seconds > 0)) return;
  // Converting a larger real to the clock's whole nanoseconds would overflow.
  const std::chrono::duration<double> capped(std::min(seconds, LONGEST_WAIT_SECONDS));
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(capped));
}

}  // namespace korvane
