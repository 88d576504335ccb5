#include "redundancy/redundancy_settings.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <system_error>

#include "core/credentials.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/settings_file.hpp"

namespace korvane {

namespace {

constexpr double DEFAULT_DOWN_ALERT_SECONDS = 300;
constexpr long long DEFAULT_FTP_PORT = 21;
constexpr double DEFAULT_DUPLICATE_WINDOW_SECONDS = 10;
constexpr double LONGEST_DUPLICATE_WINDOW_SECONDS = 60;

// A window of no length would let every page through twice; a long one
// drops a station's genuine repeat page.
double duplicate_window(const SettingsFile& file, const std::string& section, Logger& log) {
  if (!file.find_text(section, "duplicate_window")) return DEFAULT_DUPLICATE_WINDOW_SECONDS;
  const std::optional<double> seconds = file.find_real(section, "duplicate_window");
  if (seconds && *seconds > 0 && *seconds <= LONGEST_DUPLICATE_WINDOW_SECONDS) return *seconds;
  log.line("duplicate_window in redundant.cfg must be a number of seconds above 0 and up to 60 - using 10.0");
  return DEFAULT_DUPLICATE_WINDOW_SECONDS;
}

std::string first_section(const SettingsFile& file, const std::filesystem::path& path) {
  const std::vector<std::string> names = file.sections();
  if (names.empty()) throw SettingsError(path.string() + " holds no section");
  return names.front();
}

// The needed keys of one section, read one at a time and remembered, so that
// a failure part-way still tells which values arrived before it.
class NeededKeys {
 public:
  NeededKeys(const SettingsFile& file, std::string section) : file_(file), section_(std::move(section)) {}

  std::string text(std::string_view key) {
    std::string value = file_.get_text(section_, key);
    read_.emplace(key);
    return value;
  }

  long long whole(std::string_view key) {
    const long long value = file_.get_int(section_, key);
    read_.emplace(key);
    return value;
  }

  bool all_read(std::initializer_list<std::string_view> keys) const {
    return std::all_of(keys.begin(), keys.end(), [this](std::string_view key) { return read_.contains(key); });
  }

 private:
  const SettingsFile& file_;
  std::string section_;
  std::set<std::string, std::less<>> read_;
};

// Everything after file_access, in the order the keys are read; stops at the
// first needed key that is missing or unreadable.
void read_keys(const SettingsFile& file, const std::string& section, NeededKeys& needed,
               const CredentialVault& vault, RedundancySettings& settings, Logger& log) {
  settings.tone_tracking_file = needed.text("tone_tracking_file");
  settings.redundant_delay = needed.whole("redundant_delay");
  settings.redundant_down_alert_time =
      file.find_real(section, "redundant_down_alert_time").value_or(DEFAULT_DOWN_ALERT_SECONDS);
  settings.redundant_instance_alias =
      file.find_text(section, "redundant_instance_alias")
          .value_or("KVN delay of " + std::to_string(settings.redundant_delay) + " seconds");
  settings.duplicate_window = duplicate_window(file, section, log);
  if (settings.file_access == FileAccess::local) {
    // Both optional here: with them, the liveness check runs in the shared folder.
    settings.KVN_tracking_file = file.find_text(section, "KVN_tracking_file").value_or("");
    settings.redundant_admin_email = file.find_text(section, "redundant_admin_email").value_or("");
  }
  if (settings.file_access == FileAccess::ftp) {
    settings.ftp_server = needed.text("ftp_server");
    settings.ftp_port = file.find_int(section, "ftp_port").value_or(DEFAULT_FTP_PORT);
    settings.ftp_username = needed.text("ftp_username");
    const std::string stored_password = needed.text("ftp_password");
    // Said once here: otherwise only a refused login would show it.
    if (vault.cannot_open(stored_password)) {
      log.line("ftp_password in redundant.cfg cannot be decrypted with config.key");
    }
    settings.ftp_password = vault.reveal_api_key(stored_password);
    settings.KVN_tracking_file = needed.text("KVN_tracking_file");
    settings.redundant_admin_email = needed.text("redundant_admin_email");
  }
}

// The start-up clearing needs the names it writes and, over FTP, the login.
bool clearing_values_read(const RedundancySettings& settings, const NeededKeys& needed) {
  if (settings.file_access == FileAccess::local) return needed.all_read({"tone_tracking_file"});
  if (settings.file_access == FileAccess::ftp) {
    return needed.all_read(
        {"tone_tracking_file", "ftp_server", "ftp_username", "ftp_password", "KVN_tracking_file"});
  }
  return true;  // another value: the clearing touches nothing
}

}  // namespace

FileAccess file_access_named(std::string_view word) {
  if (word == "ftp") return FileAccess::ftp;
  if (word == "local") return FileAccess::local;
  return FileAccess::none;
}

RedundancyReading read_redundancy_settings(const std::filesystem::path& file, const CredentialVault& vault,
                                           Logger& log) {
  RedundancyReading reading;
  RedundancySettings& settings = reading.settings;
  std::error_code unknown;
  // A file whose presence cannot be told is read, so that the reason is logged.
  if (!std::filesystem::exists(file, unknown) && !unknown) return reading;

  SettingsFile content;
  std::string section;
  try {
    content = SettingsFile::read_existing(file);
    section = first_section(content, file);
    settings.file_access_word = content.get_text(section, "file_access");
    settings.file_access = file_access_named(settings.file_access_word);
  } catch (...) {
    log.line(current_exception_details());
    return reading;
  }

  NeededKeys needed(content, section);
  try {
    read_keys(content, section, needed, vault, settings, log);
    settings.redundant = true;
  } catch (...) {
    log.line(current_exception_details());
  }
  reading.clearing_allowed = clearing_values_read(settings, needed);
  if (!reading.clearing_allowed) settings.redundant_delay = 0;
  return reading;
}

}  // namespace korvane
