#include "redundancy/tone_tracking.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numeric>
#include <optional>
#include <system_error>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "notify/ftp_session.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

namespace {


constexpr long FTP_TIMEOUT_SECONDS = 10;
// A listed page this close to the task's own start is the same page.
constexpr double DUPLICATE_WINDOW_SECONDS = 60;

FtpAccount account_of(const RedundancySettings& settings) {
  return {settings.ftp_server, settings.ftp_port, settings.ftp_username, settings.ftp_password,
          FTP_TIMEOUT_SECONDS};
}

// The description as a tracking line holds it: a tab or line break would
// split the line.
std::string tracked_description(std::string_view description) {
  std::string tracked(description);
  std::replace_if(tracked.begin(), tracked.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return tracked;
}

// What one tracking line says: the first two fields.
struct SavedPage {
  std::string_view description;
  std::string_view time_text;  // as the file holds it
  double time = 0;
};

SavedPage saved_page(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) throw Failure("tracking line " + quoted_text(line) + " has no time");
  SavedPage saved{line.substr(0, tab), line.substr(tab + 1)};
  saved.time_text = saved.time_text.substr(0, saved.time_text.find('\t'));
  const auto time = read_decimal(saved.time_text);
  if (!time) throw Failure("tracking line " + quoted_text(line) + " has no number for its time");
  saved.time = *time;
  return saved;
}

// The whole tone tracking file, with what it does logged. Fails when there
// is no file to read.
std::string read_tracking_file(const RedundancySettings& settings, const std::string& group_text, Logger& log) {
  if (settings.file_access == "ftp") {
    log.line("checking " + settings.tone_tracking_file + " on " + settings.ftp_server + " for " + group_text +
             " at " + display_time_now());
    FtpSession session(account_of(settings));
    std::string content = session.retrieve(settings.tone_tracking_file);
    session.quit();
    log.line(quoted_list(split_lines(content)));
    return content;
  }
  if (settings.file_access == "local") {
    log.line("checking " + settings.tone_tracking_file + " for " + group_text + " at " + display_time_now());
    return read_file_bytes(settings.tone_tracking_file, "tone tracking file");
  }
  throw Failure("file_access " + quoted_text(settings.file_access) + " reaches no tone tracking file");
}

// Goes through the lines in order and drops from `left` each page a line
// lists. A line it cannot read fails, with the pages dropped so far gone
// from `left` and their tone sets re-arming.
void drop_listed_pages(std::string_view content, const RedundancySettings& settings,
                       const std::vector<TrackedPage>& own, double alert_time, const DuplicateCheckCalls& calls,
                       Logger& log, std::vector<std::size_t>& left) {
  const auto earliest = std::min_element(own.begin(), own.end(), [](const TrackedPage& a, const TrackedPage& b) {
    return a.alert_time < b.alert_time;
  });
  const double first_time = earliest == own.end() ? alert_time : earliest->alert_time;
  for (const std::string_view line : split_lines(content)) {
    const SavedPage saved = saved_page(line);
    for (auto at = left.begin(); at != left.end();) {
      const TrackedPage& page = own[*at];
      if (tracked_description(page.description) != saved.description ||
          !(std::abs(saved.time - alert_time) < DUPLICATE_WINDOW_SECONDS)) {
        ++at;
        continue;
      }
      log.line("found a duplicate for " + printable(saved.description) + " at " + printable(saved.time_text));
      // A later page of the group keeps its tone set disabled as long as a
      // dispatch of its own would have.
      const double reset_delay = std::max(calls.ignore_after(page.toneset) -
                                              static_cast<double>(settings.redundant_delay) + page.alert_time -
                                              first_time,
                                          0.0);
      // Re-armed before it leaves the list: if the re-arm cannot start, the
      // page is dispatched, which re-arms it too.
      calls.rearm(page.toneset, reset_delay);
      at = left.erase(at);
    }
  }
}

void append_in_one_write(const std::filesystem::path& path, std::string_view bytes) {
  const auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) throw Failure("cannot open " + path.string() + " for appending: " + reason(errno));
  const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
  const int write_error = errno;
  const int closed = ::close(descriptor);
  const int close_error = errno;
  if (written < 0) throw Failure("cannot append to " + path.string() + ": " + reason(write_error));
  if (static_cast<std::size_t>(written) != bytes.size()) {
    throw Failure("only " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                  " bytes appended to " + path.string());
  }
  if (closed != 0) throw Failure("cannot close " + path.string() + ": " + reason(close_error));
}

void clear_over_ftp(const RedundancySettings& settings, Logger& log) {
  try {
    FtpSession session(account_of(settings));
    session.store(settings.tone_tracking_file, "");
    const std::vector<std::string> names = session.list_names();
    if (std::find(names.begin(), names.end(), settings.KVN_tracking_file) == names.end()) {
      session.store(settings.KVN_tracking_file, "");
      log.line("successfully created " + settings.KVN_tracking_file + " on " + settings.ftp_server);
    }
    session.quit();
    log.line("successfully cleared " + settings.tone_tracking_file + " on " + settings.ftp_server);
  } catch (...) {
    log.line(current_exception_details());
    log.line("could not clear " + settings.tone_tracking_file + " or " + settings.KVN_tracking_file + " on " +
             settings.ftp_server);
  }
}

void clear_local(const RedundancySettings& settings, Logger& log) {
  try {
    replace_file(settings.tone_tracking_file, "");
    log.line("successfully cleared " + settings.tone_tracking_file);
  } catch (...) {
    log.line(current_exception_details());
    log.line("could not clear " + settings.tone_tracking_file);
  }
}

void append_over_ftp(const RedundancySettings& settings, const std::string& description, const std::string& line,
                     Logger& log) {
  try {
    FtpSession session(account_of(settings));
    session.append(settings.tone_tracking_file, line);
    session.quit();
    log.line("successfully updated " + settings.tone_tracking_file + " on " + settings.ftp_server + " with " +
             description + " at " + display_time_now());
  } catch (...) {
    log.line(current_exception_details());
    log.line("could not update " + settings.tone_tracking_file + " on " + settings.ftp_server + " with " +
             description);
  }
}

void append_local(const RedundancySettings& settings, const std::string& description, const std::string& line,
                  Logger& log) {
  try {
    append_in_one_write(settings.tone_tracking_file, line);
    log.line("successfully updated " + settings.tone_tracking_file + " with " + description + " at " +
             display_time_now());
  } catch (...) {
    log.line(current_exception_details());
    log.line("could not update " + settings.tone_tracking_file + " with " + description + " at " +
             display_time_now());
  }
}

}  // namespace

std::string tracking_line(std::string_view description, double alert_time, long long redundant_delay) {
  std::string line = tracked_description(description);
  line.append("\t").append(format_real(alert_time)).append("\t").append(std::to_string(redundant_delay));
  return line.append(LINE_END);
}

void clear_tone_tracking(const RedundancySettings& settings, Logger& log) {
  if (settings.file_access == "ftp") {
    clear_over_ftp(settings, log);
  } else if (settings.file_access == "local") {
    clear_local(settings, log);
  }
}

std::vector<std::size_t> duplicate_check(const RedundancySettings& settings, const std::vector<TrackedPage>& own,
                                         double alert_time, const std::string& group_text,
                                         const DuplicateCheckCalls& calls, Logger& log) {
  std::vector<std::size_t> left(own.size());
  std::iota(left.begin(), left.end(), std::size_t{0});
  if (!settings.redundant || settings.redundant_delay == 0) return left;
  try {
    const std::string delay = std::to_string(settings.redundant_delay);
    if (settings.file_access == "ftp") {
      log.line("waiting " + delay + " seconds to check remote " + settings.tone_tracking_file + " file on " +
               settings.ftp_server + " for " + group_text);
    } else if (settings.file_access == "local") {
      log.line("waiting " + delay + " seconds to check local " + settings.tone_tracking_file + " file for " +
               group_text);
    }
    calls.wait(static_cast<double>(settings.redundant_delay));
    const std::string content = read_tracking_file(settings, group_text, log);
    drop_listed_pages(content, settings, own, alert_time, calls, log, left);
  } catch (...) {
    log.line(current_exception_details());
    log.line("Could not access redundant file, program will attempt to send emails just to be safe!");
  }
  return left;
}

void append_tracking_line(const RedundancySettings& settings, const std::string& description, double alert_time,
                          Logger& log) {
  if (settings.file_access == "ftp") {
    append_over_ftp(settings, description, tracking_line(description, alert_time, settings.redundant_delay), log);
  } else if (settings.file_access == "local") {
    append_local(settings, description, tracking_line(description, alert_time, settings.redundant_delay), log);
  }
}

}  // namespace korvane
