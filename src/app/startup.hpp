// Start-up: the fixed order of steps from the executable's name to the
// running detection loop.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The executable's base name cut at its first ".".
std::string version_from_executable(std::string_view executable_path);

// Runs Korvane in the working directory. Returns only when start-up cannot
// go on (a folder or config.cfg problem), with a non-zero exit status; every
// other ending goes through exit().
int run_korvane(std::string_view executable_path);

}  // namespace korvane
