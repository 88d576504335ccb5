// Start-up: the fixed order of steps from the executable's name to the
// running detection loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

class AudioSystem;
struct Program;

// The executable's base name cut at its first ".".
std::string version_from_executable(std::string_view executable_path);

// The start-up steps every run of the program shares, in their order: the
// folders, the log capture, the version line, the encoder probe and
// config.cfg; then `run`, whose result is returned. A folder or config.cfg
// problem returns a non-zero exit status without running it.
int with_program(std::string_view executable_path, std::unique_ptr<AudioSystem> audio,
                 const std::function<int(Program&)>& run);

// Runs Korvane in the working directory. Returns only when start-up cannot
// go on (a folder or config.cfg problem), with a non-zero exit status; every
// other ending goes through shut_down(). With `serve_gui` (or the setting
// serve_gui = 1) the GUI pages are served on a machine without a display.
int run_korvane(std::string_view executable_path, bool serve_gui);

}  // namespace korvane
