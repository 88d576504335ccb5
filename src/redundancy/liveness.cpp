#include "redundancy/liveness.hpp"

#include <charconv>
#include <cmath>
#include <exception>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"
#include "core/text_lines.hpp"
#include "notify/ftp_session.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Whole minutes in `seconds`, the remainder dropped; exact for any time a
// file may hold, however far off.
std::string whole_minutes(double seconds) {
  const double minutes = std::trunc(seconds / 60) + 0.0;  // + 0.0: no "-0"
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, minutes, std::chars_format::fixed, 0);
  return std::string(text, result.ptr);
}

LivenessNotice down_notice(std::string_view alias, double silent_seconds) {
  const std::string name(alias);
  return {name + " Korvane down ",
          "Korvane instance " + name + " has not been heard from for " + whole_minutes(silent_seconds) + " minutes"};
}

LivenessNotice back_up_notice(std::string_view alias) {
  const std::string name(alias);
  return {name + " Korvane back up ", "Korvane instance " + name + " is back online."};
}

// Collects the new text, the notices and the log lines in their order.
class UpdateBuilder {
 public:
  void log(std::string line) { update_.log_lines.push_back(std::move(line)); }

  // A notice goes out first and its body is logged after it.
  void notify(LivenessNotice notice) {
    notice.after_log_lines = update_.log_lines.size();
    log(printable(notice.body));
    update_.notices.push_back(std::move(notice));
  }

  void write_line(std::string_view line) {
    update_.content.append(line);
    update_.content.append(LINE_END);
  }

  TrackingUpdate finish() {
    log(quoted_list(split_lines(update_.content)));
    return std::move(update_);
  }

 private:
  TrackingUpdate update_;
};

}  // namespace

TrackingUpdate update_KVN_tracking(std::string_view text, std::string_view file_name, std::string_view alias,
                                   double down_alert_seconds, double now) {
  UpdateBuilder update;
  const std::vector<std::string_view> lines = split_lines(text);
  update.log(quoted_list(lines));
  const std::string own_line = std::string(alias) + '\t' + format_real(now);
  if (lines.empty()) {
    update.log("empty file, adding this entry");
    update.write_line(own_line);
    return update.finish();
  }

  bool own_line_found = false;
  bool bad_time_logged = false;
  for (const std::string_view line : lines) {
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 2) continue;
    const std::string_view line_alias = fields[0];
    const std::optional<double> last_seen = read_decimal(fields[1]);
    if (!last_seen) {
      // Someone else's line we cannot judge: it stays, and the run goes on.
      if (!bad_time_logged) {
        update.log(printable(file_name) + " holds lines whose time is not a number - kept as they are");
        bad_time_logged = true;
      }
      update.write_line(line);
      continue;
    }
    const std::optional<double> mark = fields.size() > 2 ? read_decimal(fields[2]) : std::nullopt;
    if (mark) update.log("notification for " + printable(line_alias) + " already sent");
    const bool marked = mark.value_or(0) != 0;

    if (line_alias == alias) {
      own_line_found = true;
      update.log("found a duplicate for " + printable(line_alias) + " at " + format_real(*last_seen));
      if (marked) update.notify(back_up_notice(line_alias));
      update.write_line(own_line);
    } else if (!marked && now - *last_seen > down_alert_seconds) {
      update.notify(down_notice(line_alias, now - *last_seen));
      update.write_line(std::string(line_alias) + '\t' + format_real(*last_seen) + "\t1");
    } else {
      update.write_line(line);
    }
  }
  if (!own_line_found) update.write_line(own_line);
  return update.finish();
}

namespace {

void quit_quietly(FtpSession& session) {
  try {
    session.quit();
  } catch (const std::exception&) {
    // The exchange is done; a refused QUIT changes nothing.
  }
}

// A logged-in session, or none after logging which step failed.
std::optional<FtpSession> opened_session(const FtpAccount& account, Logger& log, std::string_view login_failed,
                                         std::string_view connect_failed) {
  std::optional<FtpSession> session;
  try {
    session.emplace(account);
  } catch (const FtpError& failure) {
    log.line(failure.stage() == FtpStage::login ? login_failed : connect_failed);
  }
  return session;
}

std::optional<std::string> read_tracking_file(const FtpAccount& account, const std::string& name, Logger& log) {
  std::optional<FtpSession> session =
      opened_session(account, log, "could not log in to FTP server - possibly bad credentials - exiting redunant check",
                     "could not connect to FTP server - exiting redundant check");
  if (!session) return std::nullopt;
  std::optional<std::string> text;
  try {
    // Without a name the transfer would bring the folder's listing instead.
    if (!name.empty()) text = session->retrieve(name);
  } catch (const FtpError&) {
    // Told below, the same as a missing name.
  }
  if (!text) {
    log.line("could not retrieve KVN tracking file from FTP server - exiting redunant check");
    return std::nullopt;
  }
  quit_quietly(*session);
  return text;
}

void write_tracking_file(const FtpAccount& account, const std::string& name, std::string_view content,
                         Logger& log) {
  std::optional<FtpSession> session = opened_session(
      account, log, "could not login to FTP server - possibly bad credentials - exiting redundant check prior to write",
      "could not connect to FTP server - exiting redundant check prior to write");
  if (!session) return;
  try {
    session->store(name, content);
  } catch (const FtpError& failure) {
    log.line("could not store KVN tracking file on FTP server");
    log.line(exception_details(failure));
    return;
  }
  quit_quietly(*session);
}

void run_check(const LivenessContext& context) {
  const RedundancySettings& redundancy = context.redundancy;
  Logger& log = context.log;
  log.line("checking " + printable(redundancy.KVN_tracking_file) + " on " + printable(redundancy.ftp_server) +
           " at " + display_time(context.now()));
  // Written into the shared file as it stands, such an alias would split
  // its line or add lines of its own.
  if (redundancy.redundant_instance_alias.find_first_of("\t\r\n") != std::string::npos) {
    log.line("redundant_instance_alias holds a TAB or a line break - exiting redundant check");
    return;
  }
  const FtpAccount account{redundancy.ftp_server, redundancy.ftp_port, redundancy.ftp_username,
                           redundancy.ftp_password};
  const std::optional<std::string> text = read_tracking_file(account, redundancy.KVN_tracking_file, log);
  if (!text) return;

  // The clock again: the read may have taken the whole time-out, and the
  // own line and the silences are measured from when the file came in.
  const TrackingUpdate update = update_KVN_tracking(*text, redundancy.KVN_tracking_file,
                                                    redundancy.redundant_instance_alias,
                                                    redundancy.redundant_down_alert_time, context.now());
  std::size_t logged = 0;
  for (const LivenessNotice& notice : update.notices) {
    for (; logged < notice.after_log_lines; ++logged) log.line(update.log_lines[logged]);
    // The sender logs its own failure; the mark is stored all the same.
    mail(context.settings, log, redundancy.redundant_admin_email, notice.subject, notice.body, "",
         context.mail_timings);
  }
  for (; logged < update.log_lines.size(); ++logged) log.line(update.log_lines[logged]);

  write_tracking_file(account, redundancy.KVN_tracking_file, update.content, log);
}

}  // namespace

void redundant_KVN_check(const LivenessContext& context) {
  try {
    run_check(context);
  } catch (const std::exception& failure) {
    context.log.line(exception_details(failure));
  } catch (...) {
    context.log.line(current_exception_details());
  }
}

LivenessSchedule::LivenessSchedule(const RedundancySettings& redundancy)
    : enabled_(redundancy.redundant && redundancy.file_access == "ftp"),
      interval_seconds_(0.33 * redundancy.redundant_down_alert_time) {}

bool LivenessSchedule::start_if_due(double now, const std::function<void(std::function<void()> task)>& spawn_task,
                                    std::function<void()> run) {
  if (!enabled_ || busy_->load()) return false;
  if (last_start_ && !(now - *last_start_ > interval_seconds_)) return false;
  busy_->store(true);
  try {
    spawn_task([busy = busy_, run = std::move(run)] {
      struct EndOfRun {
        std::atomic<bool>& busy;
        ~EndOfRun() { busy.store(false); }
      } end_of_run{*busy};
      run();
    });
  } catch (...) {
    busy_->store(false);
    throw;
  }
  last_start_ = now;
  return true;
}

}  // namespace korvane
