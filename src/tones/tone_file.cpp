#include "tones/tone_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "ui/operator_warning.hpp"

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

[[noreturn]] void cannot_read(const std::filesystem::path& path, std::string_view reason) {
  throw Failure("cannot read tone file " + path.string() + ": " + std::string(reason));
}

struct OpenFile {
  int descriptor;
  ~OpenFile() { ::close(descriptor); }
};

// The file's bytes, or the system's reason why not. Only a regular file
// will do: a pipe without a writer would read as an empty tone file.
std::string read_tone_bytes(const std::filesystem::path& path) {
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.descriptor < 0) cannot_read(path, std::strerror(errno));
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) cannot_read(path, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) cannot_read(path, std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) cannot_read(path, "not a regular file");
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) cannot_read(path, std::strerror(errno));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Expands every value, as comparing two readings does; comparing with the
// empty reading does nothing else.
void require_expandable(const SettingsFile& config) { config.same_content(SettingsFile{}); }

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
  require_expandable(config);
  return config;
}

SettingsFile load_tone_file(const std::filesystem::path& path, const ToneFileReport& report) {
  return parse_tone_file(read_tone_bytes(path), report);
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
