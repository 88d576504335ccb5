// The alert task: one per matched tone set, started by the detection loop.
#pragma once

#include <string>

namespace korvane {

class Logger;
class ToneTemplates;

// What an alert task works on; app/ fills it once for the run.
struct AlertContext {
  Logger& log;
  ToneTemplates& templates;
};

// Starts the alert task of `toneset` (a section name) and returns at once.
void start_alert_task(AlertContext& context, std::string toneset);

}  // namespace korvane
