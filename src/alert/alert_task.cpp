#include "alert/alert_task.hpp"

#include "core/tasks.hpp"
#include "detect/templates.hpp"

namespace korvane {

namespace {

void run_alert_task(AlertContext& context, const std::string& toneset) {
  // The matcher has disabled the tone set already; disabling it here as
  // well keeps an alert started by other means from re-arming the page.
  context.templates.disable(toneset);
  // Prealert, recording and dispatch of the page follow here in the alert
  // pipeline.
}

}  // namespace

void start_alert_task(AlertContext& context, std::string toneset) {
  spawn(context.log, [&context, toneset = std::move(toneset)] { run_alert_task(context, toneset); });
}

}  // namespace korvane
