// What `korvane --version` prints: the version text (the executable's name
// up to its first ".") and the libraries this build runs on.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// "Korvane version {version}", then one line per library with the version it
// reports; no line end after the last.
std::string about_text(std::string_view version);

}  // namespace korvane
