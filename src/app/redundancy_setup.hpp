// The program's links to the other instances on its channel: start-up's
// reading of redundant.cfg with the clearing of the tracking files, the
// alert tasks' duplicate check and tracking line, and the detection loop's
// check of the instances.
#pragma once

#include <functional>

namespace korvane {

struct Program;

// Reads redundant.cfg when present into the program's redundancy settings
// and its alert tasks' redundancy; clears the tracking files when
// `clear_tracking_files` and the settings allow it. A one-shot command
// leaves the files the running instances share alone.
void set_up_redundancy(Program& program, bool clear_tracking_files);

// What the detection loop calls once per pass: starts a run of the liveness
// check when one is due. Empty when this instance has no check.
std::function<void()> instances_check(Program& program);

}  // namespace korvane
