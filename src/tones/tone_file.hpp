// The tone file loader: where a reload's tone configuration comes from, and
// the check for section lines that occur twice. A remote tone file named in
// remote.cfg will be tried before the local tones.cfg; that source is not
// built yet, so every load is local for now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_file.hpp"

namespace korvane {

class Logger;

// Section lines (first character "[", compared whole after trimming, brackets
// and case included) that occur more than once, in order of first occurrence.
std::vector<std::string> repeated_section_lines(std::string_view text);

// The parsed tone file, or nothing when it cannot be read or the dialect
// rejects it; the failure's details are logged. A repeated section line is
// first reported to the operator, then fails the parse.
std::optional<SettingsFile> readtonefile(Logger& log, const std::filesystem::path& tones_file);

}  // namespace korvane
