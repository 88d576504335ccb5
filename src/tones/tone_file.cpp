#include "tones/tone_file.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/file_text.hpp"
#include "core/log.hpp"
#include "ui/operator_warning.hpp"

namespace korvane {

namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// Lines end in LF, CR LF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", begin), text.size());
    lines.push_back(text.substr(begin, end - begin));
    begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// Unlike a settings file, a tone file that is missing is a failure: loading
// it as empty would throw away every tone set in use.
std::string read_text_file(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) throw Failure("no tone file " + path.string());
  return read_whole_file(path, "tone file");
}

std::optional<SettingsFile> read_local_tone_file(Logger& log, const std::filesystem::path& tones_file) {
  try {
    const std::string text = read_text_file(tones_file);
    for (const std::string& line : repeated_section_lines(text)) {
      warn_operator(log, "tones.cfg warning",
                    line + " found more than once in tones.cfg.  Please fix tones.cfg file");
    }
    SettingsFile config = SettingsFile::parse(text);
    log.line("Successfully retrieved local tone info at " + display_time_now());
    return config;
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> repeated_section_lines(std::string_view text) {
  std::vector<std::pair<std::string, int>> counted;  // first-occurrence order
  for (const std::string_view line : split_lines(text)) {
    if (!line.starts_with('[')) continue;
    const std::string_view section = trimmed(line);
    const auto known = std::find_if(counted.begin(), counted.end(),
                                    [&](const auto& entry) { return entry.first == section; });
    if (known == counted.end()) {
      counted.emplace_back(section, 1);
    } else {
      ++known->second;
    }
  }
  std::vector<std::string> repeated;
  for (auto& [section, count] : counted) {
    if (count > 1) repeated.push_back(std::move(section));
  }
  return repeated;
}

std::optional<SettingsFile> readtonefile(Logger& log, const std::filesystem::path& tones_file) {
  // The remote tone file of remote.cfg goes first here once it exists; it
  // falls back to this local load whenever it cannot be had.
  return read_local_tone_file(log, tones_file);
}

}  // namespace korvane
