// What `korvane --version` prints: the version of this build and the
// libraries it runs on.
#pragma once

#include <string>

namespace korvane {

// "Korvane version {build_version}", then one line per library with the
// version it reports; no line end after the last.
std::string about_text();

}  // namespace korvane
