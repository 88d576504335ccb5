#include "redundancy/tone_tracking.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"
#include "notify/ftp_session.hpp"
#include "notify/mail_header.hpp"
#include "notify/smtp.hpp"

namespace korvane {

namespace {

// Between two reads while another instance's claim is open: one FTP
// connection each, so not much more often.
constexpr double CLAIM_POLL_SECONDS = 3;

// The tone tracking file read, at most its last SHARED_FILE_LIMIT bytes,
// with what was read logged unless `quiet` (the reads while a claim is
// waited for). Fails when there is no file to read.
TrackingReading read_tracking_file(const RedundancySettings& settings, const TrackingStore* store,
                                   const std::string& group_text, bool quiet, Logger& log) {
  if (store == nullptr) {
    throw Failure("file_access " + quoted_text(settings.file_access_word) + " reaches no tone tracking file");
  }
  const SharedText read = store->read(group_text, quiet, log);
  if (read.cut && !quiet) log.line(cut_line(settings.tone_tracking_file, read));
  TrackingReading reading = read_tracking_text(read.text);
  if (reading.skipped > 0 && !quiet) {
    log.line(printable(settings.tone_tracking_file) + " holds " + std::to_string(reading.skipped) +
             " lines that are not tracking lines - skipped, the first: " + quoted_text(reading.first_skipped));
  }
  return reading;
}

PageToDecide to_decide(const TrackedPage& page, double alert_time) {
  return {page.description, page.alert_time, alert_time};
}

// Drops from the positions `left` and `pending` the pages another instance
// sent, re-arming their tone sets as their own dispatch would have; keeps in
// `pending` (and still in `left`) those whose first claim is another's.
// A page leaves `pending` once nothing holds it back.
class PageDecider {
 public:
  PageDecider(const RedundancySettings& settings, const std::vector<TrackedPage>& own, double alert_time,
              const DuplicateCheckCalls& calls, Logger& log)
      : settings_(settings), own_(own), alert_time_(alert_time), calls_(calls), log_(log) {
    const auto earliest = std::min_element(own.begin(), own.end(), [](const TrackedPage& a, const TrackedPage& b) {
      return a.alert_time < b.alert_time;
    });
    first_time_ = earliest == own.end() ? alert_time : earliest->alert_time;
  }

  // Goes through `positions` (a copy: `left` may be the same list);
  // returns those that wait on another's claim, with the decision that
  // holds each back.
  std::vector<std::pair<std::size_t, PageDecision>> decide(const TrackingReading& reading,
                                                           const std::vector<std::size_t> positions,
                                                           std::vector<std::size_t>& left) {
    std::vector<std::pair<std::size_t, PageDecision>> waiting;
    for (const std::size_t position : positions) {
      const TrackedPage& page = own_[position];
      const PageDecision decision = decide_page(reading, to_decide(page, alert_time_),
                                                settings_.redundant_instance_alias, settings_.duplicate_window);
      if (decision.verdict == PageVerdict::claimed_elsewhere) waiting.emplace_back(position, decision);
      if (decision.verdict != PageVerdict::sent_elsewhere) continue;
      log_.line("found a duplicate for " + printable(tracked_text(page.description)) + " at " +
                printable(decision.time_text));
      // A later page of the group keeps its tone set disabled as long as a
      // dispatch of its own would have.
      const double reset_delay = std::max(calls_.ignore_after(page.toneset) -
                                              static_cast<double>(settings_.redundant_delay) + page.alert_time -
                                              first_time_,
                                          0.0);
      // Re-armed before it leaves the list: if the re-arm cannot start, the
      // page is dispatched, which re-arms it too.
      calls_.rearm(page.toneset, reset_delay);
      left.erase(std::find(left.begin(), left.end(), position));
    }
    return waiting;
  }

 private:
  const RedundancySettings& settings_;
  const std::vector<TrackedPage>& own_;
  double alert_time_;
  double first_time_ = 0;
  const DuplicateCheckCalls& calls_;
  Logger& log_;
};

// The claim lines of the whole group, in one append: a claim that cannot be
// written only means that another instance cannot wait for this one.
// Returns false when the FTP server could not be reached or refused the
// login: reading the file would only wait out the same time-out again
// before the pages go out.
bool claim_pages(const RedundancySettings& settings, const TrackingStore& store, const std::vector<TrackedPage>& own,
                 const std::string& group_text, Logger& log) {
  std::string lines;
  for (const TrackedPage& page : own) {
    lines += claim_line(page.description, page.alert_time, settings.redundant_delay,
                        settings.redundant_instance_alias);
  }
  try {
    store.append(lines);
    log.line("claimed " + group_text + " in " + store.where());
  } catch (const FtpError& failure) {
    log.line(exception_details(failure));
    log.line("could not claim " + group_text + " in " + store.where());
    return failure.stage() == FtpStage::transfer;
  } catch (...) {
    log.line(current_exception_details());
    log.line("could not claim " + group_text + " in " + store.where());
  }
  return true;
}

// Waits while other instances' claims on some pages are open; drops the
// pages whose sent line comes. The pages still waiting at the end stay in
// `left`, to be dispatched.
void wait_for_claims(const RedundancySettings& settings, const TrackingStore* store, const std::string& group_text,
                     PageDecider& decider,
                     std::vector<std::pair<std::size_t, PageDecision>> waiting, std::size_t pages,
                     const DuplicateCheckCalls& calls, Logger& log, std::vector<std::size_t>& left,
                     const std::vector<TrackedPage>& own) {
  const double bound = claim_wait_seconds(pages);
  for (const auto& [position, decision] : waiting) {
    log.line("found a claim for " + printable(tracked_text(own[position].description)) + " at " +
             printable(decision.time_text) + " by " + printable(decision.by) + " without a sent line - waiting up to " +
             format_real(bound) + " seconds");
  }
  const double deadline = calls.now() + bound;
  for (double now = calls.now(); !waiting.empty() && now < deadline; now = calls.now()) {
    calls.wait(std::min(CLAIM_POLL_SECONDS, deadline - now));
    std::vector<std::size_t> positions;
    for (const auto& item : waiting) positions.push_back(item.first);
    waiting = decider.decide(read_tracking_file(settings, store, group_text, true, log), positions, left);
  }
  for (const auto& [position, decision] : waiting) {
    log.line("the claim of " + printable(decision.by) + " for " + printable(tracked_text(own[position].description)) +
             " got no sent line within " + format_real(bound) + " seconds - sending");
  }
}

}  // namespace

double claim_wait_seconds(std::size_t pages) {
  const MailTimings mail;
  constexpr double ATTEMPTS = 3;
  // An attempt that stalls may spend the time-out on the connection and
  // once more on an exchange; each failed attempt is followed by the pause.
  const double one_mail = ATTEMPTS * (2.0 * static_cast<double>(mail.timeout_seconds) + mail.retry_pause_seconds);
  return static_cast<double>(std::max<std::size_t>(pages, 1)) * 2 * one_mail + 2.0 * TRACKING_FTP_TIMEOUT_SECONDS;
}

void clear_tone_tracking(const TrackingStore* store, Logger& log) {
  if (store != nullptr) store->clear(log);
}

std::vector<std::size_t> duplicate_check(const RedundancySettings& settings, const TrackingStore* store,
                                         const std::vector<TrackedPage>& own, double alert_time,
                                         const std::string& group_text, const DuplicateCheckCalls& calls,
                                         Logger& log) {
  std::vector<std::size_t> left(own.size());
  std::iota(left.begin(), left.end(), std::size_t{0});
  if (!settings.redundant || own.empty()) return left;
  try {
    if (settings.redundant_delay != 0) {
      if (store != nullptr) log.line(store->delay_line(settings.redundant_delay, group_text));
      calls.wait(static_cast<double>(settings.redundant_delay));
    }
    if (store != nullptr && !claim_pages(settings, *store, own, group_text, log)) {
      log.line("Could not access redundant file, program will attempt to send emails just to be safe!");
      return left;
    }
    PageDecider decider(settings, own, alert_time, calls, log);
    const TrackingReading reading = read_tracking_file(settings, store, group_text, false, log);
    auto waiting = decider.decide(reading, left, left);
    if (!waiting.empty()) {
      wait_for_claims(settings, store, group_text, decider, std::move(waiting), own.size(), calls, log, left, own);
    }
  } catch (...) {
    log.line(current_exception_details());
    log.line("Could not access redundant file, program will attempt to send emails just to be safe!");
  }
  return left;
}

void append_tracking_line(const RedundancySettings& settings, const TrackingStore* store, const TrackedPage& page,
                          double group_time, Logger& log) {
  if (store == nullptr) return;
  const std::string line = tracking_line(page.description, group_time, settings.redundant_delay,
                                         settings.redundant_instance_alias, page.alert_time);
  try {
    store->append(line);
    log.line("successfully updated " + store->where() + " with " + page.description + " at " + display_time_now());
  } catch (...) {
    log.line(current_exception_details());
    log.line(store->update_failure_line(page.description));
  }
}

}  // namespace korvane
