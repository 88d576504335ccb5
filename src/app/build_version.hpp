// The version of this build: the project's version and, when it was built
// from a git checkout, the commit ("0.9.0 (134fede)"). Not the `version` of
// start-up, which is the executable's name and chooses the paging service.
#pragma once

#include <string_view>

namespace korvane {

// Defined in a source file that the build generates.
std::string_view build_version();

}  // namespace korvane
