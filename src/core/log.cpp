/*
 * Logs each text to the console and appends it to a log file named after a time with microseconds.
 * The file is renamed only by start_new_file_if_older, which parses the current name back into a
 * time. Writing, renaming and reading the name share one mutex. A file that stops taking lines is
 * reported to the console once, and again when it recovers.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/clock.hpp"

namespace korvane {

std::string log_file_name(double epoch_seconds) {
  // Rounding to whole microseconds first keeps both parts consistent: 12.3456789 gives 12345679,
  // so second 12 and suffix "345679".
  const long long total_microseconds = std::llround(epoch_seconds * 1e6);
  const long long whole_seconds = total_microseconds / 1000000;
  char micro[8];
  std::snprintf(micro, sizeof micro, "%06lld", total_microseconds % 1000000);
  return "log_" + local_time_text(static_cast<double>(whole_seconds), "%Y-%m-%d_%H_%M_%S_") + micro + ".txt";
}

std::optional<double> log_file_time(std::string_view file_name) {
  std::tm local{};
  long microseconds = 0;
  int consumed = 0;
  const std::string name(file_name);
  const int fields = std::sscanf(name.c_str(), "log_%4d-%2d-%2d_%2d_%2d_%2d_%6ld.txt%n", &local.tm_year,
                                 &local.tm_mon, &local.tm_mday, &local.tm_hour, &local.tm_min,
                                 &local.tm_sec, &microseconds, &consumed);
  // The %n count is not among the seven fields. Comparing it to the length rejects names with
  // anything after ".txt".
  if (fields != 7 || consumed != static_cast<int>(name.size())) return std::nullopt;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 lets mktime decide whether daylight saving applied, matching how local_time_text wrote the
  // name.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
}

// Only the name is fixed here; the file is created by the first append.
Logger::Logger(std::ostream& terminal, std::filesystem::path folder, double start_time)
    : terminal_(terminal), folder_(std::move(folder)), logfilename_(folder_ / log_file_name(start_time)) {}

namespace {

// Appends `text` to `path`; 0, or the errno of the step that failed.
int append_to(const std::filesystem::path& path, std::string_view text) {
  // The file is reopened on every write, so one deleted or moved meanwhile is created anew at the
  // same name.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return errno;
  int error = 0;
  // A short write leaves the rest for the next pass, and EINTR is retried; any other error stops
  // the loop.
  while (!text.empty() && error == 0) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // A close error is reported only when no earlier error was recorded.
  if (::close(descriptor) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

void Logger::write(std::string_view text) {
  std::lock_guard hold(lock_);
  // The console is written first, so a line reaches it even when the file fails.
  terminal_ << text << std::flush;
  note_file_result(append_to(logfilename_, text));
}

// A log file that cannot be written (a full disk, a removed folder) never
// stops the printing task; the console hears of it once when it starts and
// once when the file takes lines again.
void Logger::note_file_result(int error) {
  if (error != 0 && !file_failing_) {
    file_failing_ = true;
    terminal_ << "the log file " << logfilename_.string() << " cannot be written (" << std::strerror(error)
              << ") - printing to the console only until it can" << std::endl;
  } else if (error == 0 && file_failing_) {
    file_failing_ = false;
    const std::string note = "the log file " + logfilename_.string() +
                             " can be written again; lines printed meanwhile are only on the console\n";
    terminal_ << note << std::flush;
    // The recovery note also goes to the file; a failure of that append is ignored.
    append_to(logfilename_, note);
  }
}

void Logger::line(std::string_view text) {
  std::string whole(text);
  whole += '\n';
  write(whole);
}

std::filesystem::path Logger::logfilename() const {
  std::lock_guard hold(lock_);
  return logfilename_;
}

bool Logger::start_new_file_if_older(double max_age_seconds, double now) {
  std::lock_guard hold(lock_);
  const auto made = log_file_time(logfilename_.filename().string());
  // A name that does not parse never triggers a new file. The negated comparison also keeps a NaN
  // from doing so. For example, made at 1000 with a 86400-second limit, now 87401 starts a new
  // file.
  if (!made || !(*made < now - max_age_seconds)) return false;
  logfilename_ = folder_ / log_file_name(now);
  return true;
}

std::string Logger::send_log_data() const {
  std::ifstream file(logfilename(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Reads the name under the lock, but reads the file without it. Returns empty when the file
  // could not be opened or read.
  return file ? text.str() : std::string();
}

}  // namespace korvane
