// Where the tone tracking file is kept and how it is reached: on the FTP
// server of redundant.cfg, or at a path in a folder the instances share.
// The form is chosen once from file_access; the log lines in which the two
// differ are the store's. The check and the line forms are tone_tracking.hpp's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "redundancy/redundancy_settings.hpp"
#include "redundancy/shared_file.hpp"

namespace korvane {

class Logger;

// The time-out of each exchange with the FTP server holding the file.
inline constexpr long TRACKING_FTP_TIMEOUT_SECONDS = 10;

class TrackingStore {
 public:
  virtual ~TrackingStore() = default;

  // The tone tracking file as log lines name it.
  virtual std::string where() const = 0;
  // The start-up clearing (over FTP also makes the instance tracking file
  // when the login folder does not list it). Logs how it went; never throws.
  virtual void clear(Logger& log) const = 0;
  // At most the file's last SHARED_FILE_LIMIT bytes. Unless `quiet`, logs
  // that the file is checked for `group_text` (over FTP also the lines
  // read). Throws when the file cannot be read.
  virtual SharedText read(const std::string& group_text, bool quiet, Logger& log) const = 0;
  // Appends `lines` in one request or one write; throws when that fails.
  virtual void append(std::string_view lines) const = 0;
  // What a backup logs before it waits `delay_seconds` to check `group_text`.
  virtual std::string delay_line(long long delay_seconds, const std::string& group_text) const = 0;
  // What is logged when the sent line of `description` could not be appended.
  virtual std::string update_failure_line(const std::string& description) const = 0;
};

// The store `settings.file_access` names; none when it reaches no file.
std::unique_ptr<TrackingStore> tracking_store(const RedundancySettings& settings);

}  // namespace korvane
