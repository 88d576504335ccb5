#include "core/housekeeping.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "core/number_format.hpp"

namespace korvane {

namespace {

double seconds_since_epoch(std::filesystem::file_time_type written) {
  using namespace std::chrono;
  return duration<double>(file_clock::to_sys(written).time_since_epoch()).count();
}

void delete_files_older_than(Logger& log, const std::filesystem::path& folder, double limit) {
  std::error_code listing_error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, listing_error)) {
    std::error_code error;
    if (!entry.is_regular_file(error) || error) continue;
    const auto written = entry.last_write_time(error);
    if (error || !(seconds_since_epoch(written) < limit)) continue;
    if (!std::filesystem::remove(entry.path(), error) && error) {
      log.line("could not delete old file " + entry.path().string() + ": " + error.message());
    }
  }
  if (listing_error) log.line("could not list " + folder.string() + ": " + listing_error.message());
}

}  // namespace

void delete_old_files(Logger& log, const std::filesystem::path& logfiles, const std::filesystem::path& audio,
                      double now) {
  delete_files_older_than(log, logfiles, now - RETENTION_SECONDS);
  log.start_new_file_if_older(LOG_FILE_SECONDS, now);
  delete_files_older_than(log, audio, now - RETENTION_SECONDS);
}

void write_heartbeat(const std::filesystem::path& path, double now) {
  std::ofstream file;
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file.open(path, std::ios::trunc | std::ios::binary);
  file << format_real(now);
}

}  // namespace korvane
