// Starting other programs with an argument list (never through a shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Runs `arguments[0]` (found on the search path) with the rest as its
// arguments, its output discarded, and waits for it. Returns its exit
// status, or nothing when it could not be started or did not exit normally.
std::optional<int> run_and_wait(const std::vector<std::string>& arguments);

}  // namespace korvane
