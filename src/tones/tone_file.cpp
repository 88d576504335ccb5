#include "tones/tone_file.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/operator_screen.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "tones/tone_cipher.hpp"

namespace korvane {

namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";
constexpr std::string_view WARNING_TITLE = "tones.cfg warning";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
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

namespace {

// Remote loads run one at a time: they share the working file `temp`.
std::mutex& remote_load_lock() {
  static std::mutex lock;
  return lock;
}

struct RemoteSource {
  std::string url, proxy, key;
};

// Only the first section counts. None when remote.cfg is missing, refused,
// has no section or no URL: every load is then local.
std::optional<RemoteSource> read_remote_cfg(const std::filesystem::path& file) {
  std::error_code unknown;
  if (!std::filesystem::exists(file, unknown)) return std::nullopt;
  try {
    const SettingsFile config = SettingsFile::read_existing(file);
    const std::vector<std::string> sections = config.sections();
    if (sections.empty()) return std::nullopt;
    const std::string& section = sections.front();
    const std::optional<std::string> url = config.find_text(section, "URL");
    if (!url) return std::nullopt;
    return RemoteSource{*url, config.find_text(section, "Proxy").value_or(""),
                        config.find_text(section, "key").value_or("")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The fetched file in `temp`, decrypted when a key is given; none when it
// cannot be had or read as text: the load is then local.
std::optional<std::string> fetched_text(Logger& log, const RemoteSource& source, const RemoteToneFile& remote) {
  try {
    std::string body = remote.fetch(source.url, source.proxy);
    replace_file(remote.temp, body);
    if (!source.key.empty()) {
      try {
        body = decrypt_tone_text(body, source.key);
        replace_file(remote.temp, body);
      } catch (const ToneCipherError& failure) {
        log.line(exception_details(failure));
      }
    }
    if (!is_utf8(body)) {
      log.line(source.key.empty() ? "the remote tone file is not text - the local tone file is used"
                                  : "could not decrypt the remote tone file with the key in remote.cfg");
      return std::nullopt;
    }
    return body;
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return std::nullopt;
  }
}

// None: go to the local load. Otherwise the loader's result.
std::optional<std::optional<SettingsFile>> load_remote(Logger& log, const std::filesystem::path& tones_file,
                                                       const RemoteToneFile& remote) {
  if (!remote.fetch) return std::nullopt;
  const std::optional<RemoteSource> source = read_remote_cfg(remote.remote_cfg);
  if (!source) return std::nullopt;
  const std::lock_guard one_at_a_time(remote_load_lock());
  const std::optional<std::string> text = fetched_text(log, *source, remote);
  if (!text) return std::nullopt;
  SettingsFile config;
  try {
    // The remote form of the warning: its text starts with a blank.
    const ToneFileReport report{
        [&log](std::string_view title, std::string_view warning) {
          warn_operator(log, title, " " + std::string(warning));
        },
        {},  // its success line follows the replacement of the tone file
    };
    config = parse_tone_file(*text, report);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return std::optional<SettingsFile>{};
  }
  // One rename: a reader of the tone file never sees half of it.
  std::error_code failed;
  std::filesystem::rename(remote.temp, tones_file, failed);
  if (failed) log.line("cannot put " + remote.temp.string() + " in place of " + tones_file.string() + ": " + failed.message());
  log.line("Successfully retrieved remote tone info at " + display_time_now());
  return std::optional<SettingsFile>{std::move(config)};
}

}  // namespace

std::optional<std::string> remote_tone_url(const std::filesystem::path& remote_cfg) {
  const std::optional<RemoteSource> source = read_remote_cfg(remote_cfg);
  if (!source) return std::nullopt;
  return source->url;
}

std::optional<SettingsFile> readtonefile(Logger& log, const std::filesystem::path& tones_file,
                                         const RemoteToneFile& remote) {
  if (std::optional<std::optional<SettingsFile>> loaded = load_remote(log, tones_file, remote)) return *loaded;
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
