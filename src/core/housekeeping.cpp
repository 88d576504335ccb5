#include "core/housekeeping.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/paths.hpp"

namespace korvane {

namespace {

double seconds_since_epoch(std::filesystem::file_time_type written) {
  using namespace std::chrono;
  return duration<double>(file_clock::to_sys(written).time_since_epoch()).count();
}

void delete_if_older(Logger& log, const std::filesystem::directory_entry& entry, double limit,
                     const std::set<std::string>& in_use) {
  std::error_code error;
  if (!entry.is_regular_file(error) || error) return;
  if (in_use.contains(entry.path().filename().string())) return;
  const auto written = entry.last_write_time(error);
  if (error || !(seconds_since_epoch(written) < limit)) return;
  if (!std::filesystem::remove(entry.path(), error) && error) {
    log.line("could not delete old file " + entry.path().string() + ": " + error.message());
  }
}

// Every step reports through error codes: a folder that cannot be listed,
// or an entry that vanishes mid-listing, ends this folder's pass with a log
// line and never throws into the detection loop.
void delete_files_older_than(Logger& log, const std::filesystem::path& folder, double limit,
                             const std::set<std::string>& in_use = {}) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    delete_if_older(log, *entries, limit, in_use);
  }
  if (error) log.line("could not list " + folder.string() + ": " + error.message());
}

}  // namespace

void delete_old_files(Logger& log, const std::filesystem::path& logfiles, const std::filesystem::path& audio,
                      double now, const std::set<std::string>& in_use) {
  delete_files_older_than(log, logfiles, now - RETENTION_SECONDS);
  log.start_new_file_if_older(LOG_FILE_SECONDS, now);
  delete_files_older_than(log, audio, now - RETENTION_SECONDS, in_use);
  std::error_code error;
  const std::filesystem::path clips = audio / UNKNOWN_CLIPS_FOLDER;
  if (std::filesystem::is_directory(clips, error)) delete_files_older_than(log, clips, now - RETENTION_SECONDS);
}

void write_heartbeat(const std::filesystem::path& path, double now) {
  std::ofstream file;
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file.open(path, std::ios::trunc | std::ios::binary);
  file << format_real(now);
  file.close();  // a full disk shows only when the buffer is written out
}

}  // namespace korvane
