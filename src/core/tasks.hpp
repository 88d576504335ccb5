// The task model: fire-and-forget concurrent work, and waits that let the
// other tasks run. A task is a detached thread; nobody joins or cancels it,
// and the process ends without waiting for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace korvane {

class Logger;

// Runs `work` on a task of its own. A failure that escapes `work` ends that
// task only: its exception details are printed and everything else goes on.
void spawn(Logger& log, std::function<void()> work);

// Tasks that someone does wait for after all: a one-shot command (a test
// page) ends only when the work it started is done.
class TaskGroup {
 public:
  // spawn(), counted until `work` ends.
  void spawn(Logger& log, std::function<void()> work);
  // Returns when every task this group started has ended.
  void wait() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  int running_ = 0;
};

// Waits at least `seconds` (wall clock) in cooperative pauses of 0.01 s.
// Zero or less returns at once.
void wait_sec(double seconds);

// A wait longer than this means "not within this run": no program runs
// for a century, and a clock's duration type cannot hold much more.
inline constexpr double LONGEST_WAIT_SECONDS = 100 * 365.25 * 86400;

// One cooperative pause of the whole time, at most LONGEST_WAIT_SECONDS.
void pause_for(double seconds);

}  // namespace korvane
