#include "tones/tone_file.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/operator_screen.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";
constexpr std::string_view WARNING_TITLE = "tones.cfg warning";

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

}  // namespace

std::vector<std::string> repeated_section_lines(std::string_view text) {
  std::unordered_map<std::string_view, int> counts;
  std::vector<std::string_view> first_seen;
  for (const std::string_view line : split_lines(text)) {
    if (!line.starts_with('[')) continue;
    const std::string_view section = trimmed(line);
    if (++counts[section] == 1) first_seen.push_back(section);
  }
  std::vector<std::string> repeated;
  for (const std::string_view section : first_seen) {
    if (counts[section] > 1) repeated.emplace_back(section);
  }
  return repeated;
}

SettingsFile parse_tone_file(std::string_view text, const ToneFileReport& report) {
  for (const std::string& line : repeated_section_lines(text)) {
    report.warn(WARNING_TITLE, line + " found more than once in tones.cfg.  Please fix tones.cfg file");
  }
  SettingsFile config = SettingsFile::parse(text);
  if (report.parsed) report.parsed();
  // As the comparison with the last applied reading will.
  config.check_values();
  return config;
}

SettingsFile load_tone_file(const std::filesystem::path& path, const ToneFileReport& report) {
  return parse_tone_file(read_file_bytes(path, "tone file"), report);
}

std::optional<SettingsFile> readtonefile(Logger& log, const std::filesystem::path& tones_file) {
  // The remote tone file of remote.cfg goes first here once it exists; it
  // falls back to this local load whenever it cannot be had.
  const ToneFileReport report{
      [&log](std::string_view title, std::string_view text) { warn_operator(log, title, text); },
      [&log] { log.line("Successfully retrieved local tone info at " + display_time_now()); },
  };
  try {
    return load_tone_file(tones_file, report);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return std::nullopt;
  }
}

}  // namespace korvane
