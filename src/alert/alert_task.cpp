#include "alert/alert_task.hpp"

#include "core/program.hpp"
#include "core/tasks.hpp"

namespace korvane {

namespace {

void run_alert_task(Program& program, const std::string& toneset) {
  // The matcher has disabled the tone set already; disabling it here as
  // well keeps an alert started by other means from re-arming the page.
  program.templates.disable(toneset);
  // Prealert, recording and dispatch of the page follow here in the alert
  // pipeline.
}

}  // namespace

void start_alert_task(Program& program, std::string toneset) {
  spawn(program.log, [&program, toneset = std::move(toneset)] { run_alert_task(program, toneset); });
}

}  // namespace korvane
