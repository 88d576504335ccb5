// The task model: fire-and-forget concurrent work, and waits that let the
// other tasks run. A task is a detached thread; nobody joins or cancels it,
// and the process ends without waiting for it.
#pragma once

#include <functional>

namespace korvane {

class Logger;

// Runs `work` on a task of its own. A failure that escapes `work` ends that
// task only: its exception details are printed and everything else goes on.
void spawn(Logger& log, std::function<void()> work);

// Waits at least `seconds` (wall clock) in cooperative pauses of 0.01 s.
// Zero or less returns at once.
void wait_sec(double seconds);

// One cooperative pause of the whole time.
void pause_for(double seconds);

}  // namespace korvane
