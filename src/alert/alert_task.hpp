// The alert task: one per matched tone set, started by the detection loop.
#pragma once

#include <string>

namespace korvane {

struct Program;

// Starts the alert task of `toneset` (a section name) and returns at once.
void start_alert_task(Program& program, std::string toneset);

}  // namespace korvane
