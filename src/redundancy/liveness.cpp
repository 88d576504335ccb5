/*
 * Lets redundant instances watch each other through shared liveness files, one per alias beside a
 * base path, read and written locally or over FTP. run_check lists and reads the files,
 * update_liveness judges them into a LivenessUpdate (the own new text, the notices to mail and the
 * log lines, in order), the notices are mailed with their log lines interleaved, and the own file
 * is stored with a fresh time and the carried marks. A mark line records that an instance was
 * reported down at a given last-seen time, so each silence is mailed once and each return is
 * announced once. LivenessSchedule decides when a check starts and never starts one while its
 * previous run is going.
 */
#include "redundancy/liveness.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "notify/ftp_session.hpp"
#include "notify/mail_header.hpp"
#include "redundancy/shared_file.hpp"

namespace korvane {

namespace {

// Whole minutes in `seconds`, the remainder dropped; exact for any time a
// file may hold, however far off.
std::string whole_minutes(double seconds) {
  // 754 seconds give 12.57 minutes, truncated to 12; -30 seconds truncate to -0, which the added
  // 0.0 turns into 0.
  const double minutes = std::trunc(seconds / 60) + 0.0;  // + 0.0: no "-0"
  // Fixed notation of the largest double takes about 309 digits, so 400 characters hold any value.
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
    // The count of log lines before this notice: run_check prints that many, sends the mail, then
    // goes on, so the body's log line follows the sending.
    notice.after_log_lines = update_.log_lines.size();
    log(printable(notice.body));
    update_.notices.push_back(std::move(notice));
  }

  void write_line(std::string_view line) {
    update_.content.append(line);
    update_.content.append(LINE_END);
  }

  // Mark lines go both into the whole new text and into marks, which run_check appends after the
  // own line it writes.
  void write_mark(std::string_view line) {
    write_line(line);
    update_.marks.append(line);
    update_.marks.append(LINE_END);
  }

  LivenessUpdate finish() {
    // The new file's lines are logged last, quoted, after everything that was decided.
    log(quoted_list(split_lines(update_.content)));
    return std::move(update_);
  }

 private:
  LivenessUpdate update_;
};

// The lines of `text` that end with a line end: a last line without one may
// be a store caught half-way.
std::vector<std::string_view> ended_lines(std::string_view text) {
  // "a\t1\r\nb\t2" keeps only "a\t1": the text up to and including its last CR or LF. A text with
  // no line end has no whole line at all.
  const std::size_t last_end = text.find_last_of("\r\n");
  if (last_end == std::string_view::npos) return {};
  return split_lines(text.substr(0, last_end + 1));
}

// What one liveness file says.
struct InstanceState {
  std::string alias;
  std::optional<double> last_seen;           // its own line
  std::vector<std::pair<std::string, double>> marks;  // instances it reported down, and when they were last seen
  std::size_t skipped = 0;  // lines of no known form
};

InstanceState state_of(const InstanceFile& file) {
  InstanceState state{file.alias, std::nullopt, {}};
  for (const std::string_view line : ended_lines(file.text)) {
    const std::vector<std::string_view> fields = split_tab_fields(line);
    // A line counts only with a decimal second field; without one it is skipped, and counted as
    // skipped unless it is empty.
    const std::optional<double> time = fields.size() < 2 ? std::nullopt : read_decimal(fields[1]);
    if (!time) {
      if (!line.empty()) ++state.skipped;
      continue;
    }
    if (fields[0] == file.alias) {
      // The first own line in the file gives the last-seen time; any later one is ignored.
      if (!state.last_seen) state.last_seen = time;
      continue;
    }
    // Another alias's line is a mark only with a non-zero third field: "B\t1700.5\t1" marks B as
    // reported down when last seen at 1700.5, while "B\t1700.5" or "B\t1700.5\t0" is dropped
    // without counting as skipped.
    const std::optional<double> mark = fields.size() > 2 ? read_decimal(fields[2]) : std::nullopt;
    if (mark.value_or(0) != 0) state.marks.emplace_back(fields[0], *time);
  }
  return state;
}

// Limit on the file-name part after the last '/', not on the whole path.
constexpr std::size_t LONGEST_FILE_NAME = 200;

bool kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only upper-case digits, the ones instance_file_name writes: "%2f" is not decoded.
std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

// Letters, digits, '-' and '_' are kept and every other byte becomes '%' and two upper-case hex
// digits: base "/srv/kvn/track" and alias "St A" give "/srv/kvn/track.St%20A".
std::optional<std::string> instance_file_name(std::string_view base, std::string_view alias) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string name(base);
  name += '.';
  for (const char c : alias) {
    if (kept_in_name(c)) {
      name += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      name += '%';
      name += HEX[byte >> 4];
      name += HEX[byte & 0xF];
    }
  }
  // Only the part after the last '/' is measured, here "track.St%20A", 12 characters; with no '/'
  // the npos + 1 wraps to 0 and the whole name counts.
  const std::size_t file_part = name.size() - (name.find_last_of('/') + 1);
  // An empty alias is refused only after the name is built, so "track." alone never passes.
  if (alias.empty() || file_part > LONGEST_FILE_NAME) return std::nullopt;
  return name;
}

std::optional<std::string> alias_of_instance_file(std::string_view base, std::string_view name) {
  // `name` is a bare file name from a folder listing, so only the base's last component is matched
  // against it.
  const std::string_view base_name = base.substr(base.find_last_of('/') + 1);
  if (!name.starts_with(base_name) || name.size() <= base_name.size() + 1 || name[base_name.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view encoded = name.substr(base_name.size() + 1);
  std::string alias;
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    const char c = encoded[at];
    if (kept_in_name(c)) {
      alias += c;
      continue;
    }
    // A '%' needs two more characters after it: "%4" at the end fails.
    if (c != '%' || at + 2 >= encoded.size()) return std::nullopt;
    const std::optional<int> high = hex_value(encoded[at + 1]);
    const std::optional<int> low = hex_value(encoded[at + 2]);
    if (!high || !low) return std::nullopt;
    alias += static_cast<char>(*high * 16 + *low);
    at += 2;
  }
  // Only the form this program writes: the same alias gives the same name.
  if (instance_file_name(base_name, alias) != std::string(name)) return std::nullopt;
  return alias;
}

LivenessUpdate update_liveness(const std::vector<InstanceFile>& files, std::string_view alias,
                               double down_alert_seconds, double now) {
  UpdateBuilder update;
  std::vector<InstanceState> states;
  // Every whole line of every file, logged together before any judgement.
  std::vector<std::string_view> read;
  for (const InstanceFile& file : files) {
    states.push_back(state_of(file));
    for (const std::string_view line : ended_lines(file.text)) read.push_back(line);
  }
  update.log(quoted_list(read));
  for (const InstanceState& state : states) {
    if (state.skipped == 0) continue;
    update.log("the liveness file of " + printable(state.alias) + " holds " + std::to_string(state.skipped) +
               " lines that are not liveness lines - skipped");
  }

  std::optional<double> own_last_seen;
  for (const InstanceState& state : states) {
    // own_last_seen stays empty when the own file is missing or has no own line, and then no
    // back-up notice can go out.
    if (state.alias == alias) own_last_seen = state.last_seen;
  }
  // This own line is what the log shows; run_check writes its own with the time of writing.
  update.write_line(std::string(alias) + '\t' + format_real(now));

  // Reported down since the own last write: some other instance's mark
  // names that very time (or a later one, if the clocks disagree).
  if (own_last_seen) {
    // A mark counts only when it names this alias at or after its own last write, so a mark of an
    // earlier silence, already answered, brings no second back-up notice.
    const bool reported = std::any_of(states.begin(), states.end(), [&](const InstanceState& state) {
      return state.alias != alias &&
             std::any_of(state.marks.begin(), state.marks.end(), [&](const auto& mark) {
               return mark.first == alias && mark.second >= *own_last_seen;
             });
    });
    if (reported) {
      update.log("found a duplicate for " + printable(alias) + " at " + format_real(*own_last_seen));
      update.notify(back_up_notice(alias));
    }
  }

  for (const InstanceState& state : states) {
    // An instance with no own line is not judged, since no silence can be measured for it.
    if (state.alias == alias || !state.last_seen) continue;
    const double last_seen = *state.last_seen;
    // Silence must exceed down_alert_seconds: with 600, a gap of 601 s alerts and one of 600 s
    // does not; a NaN gap also counts as heard from.
    if (!(now - last_seen > down_alert_seconds)) continue;  // heard from: any mark of the own is dropped
    // Marks from every file count, the own included: this instance's earlier mark keeps it from
    // mailing the same silence twice, and another's mark means that one has mailed already.
    const bool marked = std::any_of(states.begin(), states.end(), [&](const InstanceState& other) {
      return std::any_of(other.marks.begin(), other.marks.end(), [&](const auto& mark) {
        return mark.first == state.alias && mark.second >= last_seen;
      });
    });
    if (marked) {
      update.log("notification for " + printable(state.alias) + " already sent");
    } else {
      update.notify(down_notice(state.alias, now - last_seen));
    }
    // The mark is written either way, so it is carried forward for as long as the silence lasts.
    update.write_mark(state.alias + '\t' + format_real(last_seen) + "\t1");
  }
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

constexpr std::size_t INSTANCE_FILE_LIMIT = 64 * 1024;  // bytes; a liveness file holds a few lines

// Where the liveness files are and how they are reached.
class LivenessFiles {
 public:
  LivenessFiles(const RedundancySettings& redundancy, Logger& log) : redundancy_(redundancy), log_(log) {
    const std::string& base = redundancy.KVN_tracking_file;
    const std::size_t slash = base.find_last_of('/');
    // "/srv/kvn/track" gives the folder "/srv/kvn/"; a bare "track" gives "".
    folder_ = slash == std::string::npos ? "" : base.substr(0, slash + 1);
  }

  bool over_ftp() const { return redundancy_.file_access == FileAccess::ftp; }

  FtpAccount account() const {
    return {redundancy_.ftp_server, redundancy_.ftp_port, redundancy_.ftp_username, redundancy_.ftp_password};
  }

  // The aliases' files in the folder, or none after logging why.
  std::optional<std::vector<std::pair<std::string, std::string>>> list() {
    std::vector<std::string> names;
    if (over_ftp()) {
      try {
        names = list_ftp_folder(account(), folder_);
      } catch (const FtpError& failure) {
        if (failure.stage() == FtpStage::login) {
          log_.line("could not log in to FTP server - possibly bad credentials - exiting redunant check");
        } else if (failure.stage() == FtpStage::connect) {
          log_.line("could not connect to FTP server - exiting redundant check");
        } else {
          log_.line("could not retrieve KVN tracking file from FTP server - exiting redunant check");
          log_.line(exception_details(failure));
        }
        return std::nullopt;
      }
    } else {
      try {
        // An empty folder_ means the working directory.
        const std::filesystem::path folder = folder_.empty() ? std::filesystem::path(".") : std::filesystem::path(folder_);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
      } catch (const std::exception& failure) {
        log_.line(exception_details(failure));
        log_.line("could not list the folder of " + printable(redundancy_.KVN_tracking_file) +
                  " - exiting redundant check");
        return std::nullopt;
      }
    }
    // Sorted so the files are read and judged in the same order on every check, whatever order the
    // listing returns.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, std::string>> found;  // alias, path
    for (const std::string& name : names) {
      // Names that do not decode back to themselves are left out, and so is the base file itself,
      // which has no ".alias" part.
      if (std::optional<std::string> alias = alias_of_instance_file(redundancy_.KVN_tracking_file, name)) {
        found.emplace_back(std::move(*alias), folder_ + name);
      }
    }
    return found;
  }

  // The file's text, or none after logging why: such an instance is not judged.
  std::optional<std::string> read(const std::string& path) {
    try {
      // Only the last INSTANCE_FILE_LIMIT bytes are read; a file cut to fit is not judged at all.
      const SharedText read = over_ftp() ? read_ftp_tail(account(), path, INSTANCE_FILE_LIMIT)
                                         : read_local_tail(path, "liveness file", INSTANCE_FILE_LIMIT);
      if (read.cut) {
        log_.line(cut_line(path, read, INSTANCE_FILE_LIMIT) + " - not a liveness file, skipped");
        return std::nullopt;
      }
      return read.text;
    } catch (const std::exception& failure) {
      log_.line(exception_details(failure));
      log_.line("could not read " + printable(path) + " - its instance is not judged in this check");
      return std::nullopt;
    }
  }

  void write(const std::string& path, std::string_view content) {
    // Failures here are logged and not thrown: the check just ends without storing.
    if (!over_ftp()) {
      try {
        replace_file(path, content);
      } catch (const std::exception& failure) {
        log_.line("could not store KVN tracking file " + printable(path));
        log_.line(exception_details(failure));
      }
      return;
    }
    // Optional because connecting can throw, so the session is built inside the try.
    std::optional<FtpSession> session;
    try {
      session.emplace(account());
    } catch (const FtpError& failure) {
      log_.line(failure.stage() == FtpStage::login
                    ? "could not login to FTP server - possibly bad credentials - exiting redundant check prior to write"
                    : "could not connect to FTP server - exiting redundant check prior to write");
      return;
    }
    try {
      session->store(path, content);
    } catch (const FtpError& failure) {
      log_.line("could not store KVN tracking file on FTP server");
      log_.line(exception_details(failure));
      return;
    }
    // QUIT is sent only after a successful store.
    quit_quietly(*session);
  }

 private:
  const RedundancySettings& redundancy_;
  Logger& log_;
  std::string folder_;  // "" or ending in "/"
};

void run_check(const LivenessContext& context) {
  const RedundancySettings& redundancy = context.redundancy;
  Logger& log = context.log;
  const std::string where = redundancy.file_access == FileAccess::ftp ? " on " + printable(redundancy.ftp_server) : "";
  log.line("checking " + printable(redundancy.KVN_tracking_file) + where + " at " + display_time(context.now()));
  // Written into the shared files as it stands, such an alias would split
  // its line or add lines of its own.
  if (redundancy.redundant_instance_alias.find_first_of("\t\r\n") != std::string::npos) {
    log.line("redundant_instance_alias holds a TAB or a line break - exiting redundant check");
    return;
  }
  // An empty base, or one ending in '/', leaves no file name to add ".alias" to.
  if (redundancy.KVN_tracking_file.empty() || redundancy.KVN_tracking_file.ends_with('/')) {
    log.line("KVN_tracking_file names no file - exiting redundant check");
    return;
  }
  const std::optional<std::string> own_path =
      instance_file_name(redundancy.KVN_tracking_file, redundancy.redundant_instance_alias);
  if (!own_path) {
    log.line("redundant_instance_alias is empty or too long for a file name - exiting redundant check");
    return;
  }
  // The time that judges silences, taken before the listing and the reads.
  const double decided_at = context.now();
  LivenessFiles files(redundancy, log);
  const auto listed = files.list();
  if (!listed) return;
  std::vector<InstanceFile> found;
  for (const auto& [alias, path] : *listed) {
    // An unreadable file drops only its own instance from this check; the others are still judged.
    if (std::optional<std::string> text = files.read(path)) found.push_back({alias, std::move(*text)});
  }

  const LivenessUpdate update =
      update_liveness(found, redundancy.redundant_instance_alias, redundancy.redundant_down_alert_time, decided_at);
  std::size_t logged = 0;
  for (const LivenessNotice& notice : update.notices) {
    // Log lines up to the notice's place come first, then its mail is sent.
    for (; logged < notice.after_log_lines; ++logged) log.line(update.log_lines[logged]);
    // The sender logs its own failure; the mark is stored all the same.
    mail(context.settings, log, redundancy.redundant_admin_email, notice.subject, notice.body, "",
         context.mail_timings);
  }
  for (; logged < update.log_lines.size(); ++logged) log.line(update.log_lines[logged]);
  // The own line says when it is written: the notices may have taken a
  // while, and a stale time would make this instance look silent.
  std::string content = redundancy.redundant_instance_alias + '\t' + format_real(context.now());
  content.append(LINE_END).append(update.marks);
  files.write(*own_path, content);
}

}  // namespace

// Any exception, even one not derived from std::exception, ends the check with a log line and
// never reaches the caller.
void redundant_KVN_check(const LivenessContext& context) {
  try {
    run_check(context);
  } catch (const std::exception& failure) {
    context.log.line(exception_details(failure));
  } catch (...) {
    context.log.line(current_exception_details());
  }
}

// FTP access needs only redundant set; local access also needs a tracking file and an admin
// address. Checks come every 0.33 of the down alert time: 600 s gives 198 s, about three checks in
// one alert span.
LivenessSchedule::LivenessSchedule(const RedundancySettings& redundancy)
    : enabled_(redundancy.redundant &&
               (redundancy.file_access == FileAccess::ftp ||
                (redundancy.file_access == FileAccess::local && !redundancy.KVN_tracking_file.empty() &&
                 !redundancy.redundant_admin_email.empty()))),
      interval_seconds_(0.33 * redundancy.redundant_down_alert_time) {}

bool LivenessSchedule::start_if_due(double now, const std::function<void(std::function<void()> task)>& spawn_task,
                                    std::function<void()> run) {
  // A busy flag still set means the run started earlier has not ended, so no second one starts.
  if (!enabled_ || busy_->load()) return false;
  // The first call starts at once; after that the gap must exceed the interval, so with 198 s a
  // call exactly 198 s later still waits.
  if (last_start_ && !(now - *last_start_ > interval_seconds_)) return false;
  busy_->store(true);
  try {
    // The task captures busy_ by value, and EndOfRun clears the flag whether run returns or
    // throws.
    spawn_task([busy = busy_, run = std::move(run)] {
      struct EndOfRun {
        std::atomic<bool>& busy;
        ~EndOfRun() { busy.store(false); }
      } end_of_run{*busy};
      run();
    });
  } catch (...) {
    // No task exists to clear the flag, so it is cleared here; last_start_ is not updated, so the
    // next call may try again at once.
    busy_->store(false);
    throw;
  }
  last_start_ = now;
  return true;
}

}  // namespace korvane
