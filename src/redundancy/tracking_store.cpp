/*
 * Supplies the two kinds of TrackingStore that tracking_store chooses from file_access: one
 * reaches the tone tracking file over FTP with the account in the settings, the other is a file at
 * a local path. Each call opens what it needs afresh: an FTP session for each clear or append, and
 * a descriptor for each local append. A store therefore holds only file names and the account.
 * clear catches and logs every failure of its own, while read and append pass their failures on to
 * the caller.
 */
#include "redundancy/tracking_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "notify/ftp_session.hpp"

namespace korvane {

namespace {

// Lines logged one by one up to this many; a longer file gets its count.
constexpr std::size_t LOGGED_LINES = 100;

class FtpTrackingStore final : public TrackingStore {
 public:
  explicit FtpTrackingStore(const RedundancySettings& settings)
      : account_{settings.ftp_server, settings.ftp_port, settings.ftp_username, settings.ftp_password,
                 TRACKING_FTP_TIMEOUT_SECONDS},
        file_(settings.tone_tracking_file),
        instance_file_(settings.KVN_tracking_file) {}

  std::string where() const override { return file_ + " on " + account_.server; }

  // The tone file is stored empty before the folder is listed, so it is cleared whatever the
  // listing shows.
  void clear(Logger& log) const override {
    try {
      FtpSession session(account_);
      session.store(file_, "");
      const std::vector<std::string> names = session.list_names();
      // The instance tracking file is stored empty only when the listing lacks it, so an existing
      // file keeps its lines.
      if (std::find(names.begin(), names.end(), instance_file_) == names.end()) {
        session.store(instance_file_, "");
        log.line("successfully created " + instance_file_ + " on " + account_.server);
      }
      session.quit();
      log.line("successfully cleared " + where());
    } catch (...) {
      log.line(current_exception_details());
      log.line("could not clear " + file_ + " or " + instance_file_ + " on " + account_.server);
    }
  }

  SharedText read(const std::string& group_text, bool quiet, Logger& log) const override {
    if (!quiet) log.line("checking " + where() + " for " + group_text + " at " + display_time_now());
    SharedText read = read_ftp_tail(account_, file_);
    // A quiet read logs nothing, neither the checking line nor the lines that were read.
    if (quiet) return read;
    const std::vector<std::string_view> lines = split_lines(read.text);
    // Up to 100 lines are logged quoted in a single log line; a file of 150 lines gives only "150
    // lines read".
    if (lines.size() <= LOGGED_LINES) {
      log.line(quoted_list(lines));
    } else {
      log.line(std::to_string(lines.size()) + " lines read");
    }
    return read;
  }

  void append(std::string_view lines) const override {
    FtpSession session(account_);
    session.append(file_, lines);
    session.quit();
  }

  std::string delay_line(long long delay_seconds, const std::string& group_text) const override {
    return "waiting " + std::to_string(delay_seconds) + " seconds to check remote " + file_ + " file on " +
           account_.server + " for " + group_text;
  }

  std::string update_failure_line(const std::string& description) const override {
    return "could not update " + where() + " with " + description;
  }

 private:
  FtpAccount account_;
  std::string file_;
  std::string instance_file_;
};

// Opens with O_APPEND and O_CREAT, so each write lands at the current end of a file that is
// created if missing, with mode 0644 before the umask. A short write is reported as a failure and
// is not retried.
void append_in_one_write(const std::filesystem::path& path, std::string_view bytes) {
  const auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) throw Failure("cannot open " + path.string() + " for appending: " + reason(errno));
  const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
  // errno is saved right after write and again after close, because each later call may overwrite
  // it.
  const int write_error = errno;
  // The descriptor is closed before any failure is thrown, so a failed write still releases it.
  const int closed = ::close(descriptor);
  const int close_error = errno;
  if (written < 0) throw Failure("cannot append to " + path.string() + ": " + reason(write_error));
  if (static_cast<std::size_t>(written) != bytes.size()) {
    throw Failure("only " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                  " bytes appended to " + path.string());
  }
  if (closed != 0) throw Failure("cannot close " + path.string() + ": " + reason(close_error));
}

// Instances appending at once never interleave: each line goes in a single
// write to a file opened for appending.
class LocalTrackingStore final : public TrackingStore {
 public:
  explicit LocalTrackingStore(const RedundancySettings& settings) : file_(settings.tone_tracking_file) {}

  std::string where() const override { return file_; }

  void clear(Logger& log) const override {
    try {
      // Only the tone tracking file is involved here; unlike the FTP form, a local clear never
      // touches an instance tracking file.
      replace_file(file_, "");
      log.line("successfully cleared " + file_);
    } catch (...) {
      log.line(current_exception_details());
      log.line("could not clear " + file_);
    }
  }

  SharedText read(const std::string& group_text, bool quiet, Logger& log) const override {
    if (!quiet) log.line("checking " + file_ + " for " + group_text + " at " + display_time_now());
    return read_local_tail(file_, "tone tracking file");
  }

  void append(std::string_view lines) const override { append_in_one_write(file_, lines); }

  std::string delay_line(long long delay_seconds, const std::string& group_text) const override {
    return "waiting " + std::to_string(delay_seconds) + " seconds to check local " + file_ + " file for " +
           group_text;
  }

  std::string update_failure_line(const std::string& description) const override {
    // Unlike the FTP form, the local failure line also carries the time.
    return "could not update " + file_ + " with " + description + " at " + display_time_now();
  }

 private:
  std::string file_;
};

}  // namespace

// FileAccess::none breaks out of the switch to nullptr, which callers take to mean that
// file_access reaches no file.
std::unique_ptr<TrackingStore> tracking_store(const RedundancySettings& settings) {
  switch (settings.file_access) {
    case FileAccess::ftp: return std::make_unique<FtpTrackingStore>(settings);
    case FileAccess::local: return std::make_unique<LocalTrackingStore>(settings);
    case FileAccess::none: break;
  }
  return nullptr;
}

}  // namespace korvane
