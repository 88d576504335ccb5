#include "core/tasks.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

namespace korvane {

void spawn(Logger& log, std::function<void()> work) {
  std::thread([&log, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      log.line(current_exception_details());
    }
  }).detach();
}

void wait_sec(double seconds) {
  if (seconds <= 0) return;
  const double start = now_seconds();
  while (now_seconds() - start < seconds) pause_for(0.01);
}

void pause_for(double seconds) {
  if (!(seconds > 0)) return;
  // Converting a larger real to the clock's whole nanoseconds would overflow.
  const std::chrono::duration<double> capped(std::min(seconds, LONGEST_WAIT_SECONDS));
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(capped));
}

}  // namespace korvane
