// Housekeeping run by the detection loop: deletion of logs and recordings
// older than 30 days, the daily change of log file, and the heartbeat file
// that shows the loop is alive.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace korvane {

class Logger;

inline constexpr double RETENTION_SECONDS = 2592000;  // 30 days
inline constexpr double LOG_FILE_SECONDS = 86400;     // one log file per day

// Deletes regular files directly inside `logfiles`, then `audio` and its
// folder of unknown pages' clips, whose last modification is strictly
// older than `now` − 30 days, starting a new
// log file in between when the current one is over a day old. An entry that
// vanishes or cannot be deleted is logged and skipped. A recording whose
// file name is in `in_use` (what the outbox still has to send) is kept
// however old it is.
void delete_old_files(Logger& log, const std::filesystem::path& logfiles, const std::filesystem::path& audio,
                      double now, const std::set<std::string>& in_use = {});

// Rewrites `path` whole with `now` in its shortest form, no line end.
// Fails with std::ios_base::failure when the file cannot be written.
void write_heartbeat(const std::filesystem::path& path, double now);

}  // namespace korvane
