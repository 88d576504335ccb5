// Shutdown: saves the settings, closes the capture stream and the audio
// system, and ends the process with status 0 without waiting for tasks.
#pragma once

namespace korvane {

struct Program;

// A step that fails or has nothing to act on is skipped; only a failed save
// is printed.
[[noreturn]] void shut_down(Program& program);

}  // namespace korvane
