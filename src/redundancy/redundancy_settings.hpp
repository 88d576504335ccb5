// How this instance works with the other instances on its channel, read
// once at start-up from redundant.cfg: the instance's role (primary or a
// backup with its delay), where the shared tracking files are, and who hears
// that an instance went silent. Read-only after start-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

class CredentialVault;
class Logger;

// How the files the instances share are reached: file_access "ftp" or
// "local"; any other word reaches no file.
enum class FileAccess { ftp, local, none };

// Only the exact lower-case words name a way; any other is none.
FileAccess file_access_named(std::string_view word);

struct RedundancySettings {
  bool redundant = false;  // every key that redundancy needs was read
  FileAccess file_access = FileAccess::none;
  std::string file_access_word;  // as redundant.cfg spells it, for the log line of one that reaches no file
  std::string tone_tracking_file;
  long long redundant_delay = 0;  // seconds; 0: the primary
  double redundant_down_alert_time = 300;
  // Two tracking lines of one description are one page when their times on
  // the air lie less than this apart: the instances' clock and detection
  // differences, far less than a station's repeat page.
  double duplicate_window = 10;  // s
  std::string redundant_instance_alias;
  std::string ftp_server;
  long long ftp_port = 21;
  std::string ftp_username;
  std::string ftp_password;  // plain, whatever form the file held it in
  std::string KVN_tracking_file;  // local: a path, optional; without it no liveness check
  std::string redundant_admin_email;
};

// What start-up learns from redundant.cfg: the settings, and whether the
// tone tracking file may be cleared (every value the clearing uses was read).
struct RedundancyReading {
  RedundancySettings settings;
  bool clearing_allowed = false;
};

// Reads the first section of `file`, whatever its name. No file: redundancy
// off, nothing logged. A file without a section or without file_access, or
// one the settings dialect refuses: the failure is logged, redundancy off,
// nothing cleared. Keys are read in their order and reading stops at the
// first needed one that is missing or unreadable; its failure is logged and
// redundancy is off. When the values the clearing uses were not all read,
// redundant_delay goes back to 0. Never throws.
RedundancyReading read_redundancy_settings(const std::filesystem::path& file, const CredentialVault& vault,
                                           Logger& log);

}  // namespace korvane
