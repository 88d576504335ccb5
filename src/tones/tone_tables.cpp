/*
 * Holds the snapshot in force behind a shared pointer and a mutex, and drives reloads.
 * reload_tables reads the tone file (remote first) and compares it with the configuration last
 * applied. It then waits for running alerts, builds the new snapshot and installs it, stopping at
 * the first step that fails. reload_tones counts the outcome, and sync_and_reload_tones sends the
 * reload through the service sync when both a key and a query are set. The lock is held only to
 * copy or swap the pointer and the applied configuration, never during the wait or the build.
 */
#include "tones/tone_tables.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "core/tasks.hpp"
#include "tones/tone_file.hpp"

namespace korvane {

// The caller's copy keeps its snapshot alive after a later install replaces it.
std::shared_ptr<const ToneSnapshot> ToneTables::current() const {
  std::lock_guard hold(lock_);
  return current_;
}

bool ToneTables::same_as_applied(const SettingsFile& config) {
  std::lock_guard hold(lock_);
  const bool same = config.same_content(toneconfig_prev_);
  // An equal reading replaces the stored one, so toneconfig_prev_ is always the latest reading
  // that matched.
  if (same) toneconfig_prev_ = config;
  return same;
}

std::shared_ptr<const ToneSnapshot> ToneTables::install(ToneSnapshot tones, SettingsFile applied) {
  // Allocated before the lock is taken, so readers calling current() are not held up by the move.
  auto fresh = std::make_shared<ToneSnapshot>(std::move(tones));
  std::lock_guard hold(lock_);
  // Stamped under the lock before it is published, so the first install is generation 1 and no
  // installed snapshot is ever seen with 0.
  fresh->generation_ = ++installed_;  // before anyone else can see it
  current_ = fresh;
  toneconfig_prev_ = std::move(applied);
  return current_;
}

namespace {

std::string now_text() { return format_real(now_seconds()); }

// Swapping tables under a running alert would change the tone set it is
// reading from, so the swap waits for the alert list to empty. Returns false
// when it gave up.
bool wait_for_no_alerts(const ToneReload& reload) {
  const double waiting_since = now_seconds();
  if (reload.alerts_active()) {
    reload.log.line("an alert is active - waiting to update tone config at " + now_text());
  }
  // Polls every alert_poll_seconds; with the defaults that is at most about 240 checks before the
  // wait ends.
  while (reload.alerts_active() && now_seconds() - waiting_since < reload.alert_wait_seconds) {
    pause_for(reload.alert_poll_seconds);
  }
  // Decides by elapsed time alone, so a wait that reaches the limit ends this reload even if the
  // alerts stopped during its last pause.
  if (now_seconds() - waiting_since >= reload.alert_wait_seconds) {
    reload.log.line("timed out at " + now_text() +
                    " trying to update tones due to active alerts - will try again at next update interval");
    return false;
  }
  reload.log.line("no alerts active - updating tone config at " + now_text());
  return true;
}

std::optional<ToneSnapshot> try_build(const SettingsFile& config, Logger& log) {
  try {
    return build_tone_snapshot(config);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    log.line("could not build the tone sets of tones.cfg - the tone sets in use stay active");
    return std::nullopt;
  }
}

// False when a failure left the tables in use as they were.
bool reload_tables(const ToneReload& reload) {
  std::optional<SettingsFile> config = readtonefile(reload.log, reload.tones_file, reload.remote);
  if (!config) return false;
  // same_as_applied throws on a value it cannot expand; catching it here ends only this reload.
  try {
    if (reload.tables.same_as_applied(*config)) {
      reload.log.line("tone config is unchanged");
      // An unchanged file counts as a successful reload.
      return true;
    }
  } catch (const std::exception& failure) {
    reload.log.line(exception_details(failure));
    return false;
  }
  reload.log.line("tone config has changed & will now be updated");
  if (!wait_for_no_alerts(reload)) return false;
  std::optional<ToneSnapshot> built = try_build(*config, reload.log);
  if (!built) return false;
  // The configuration becomes toneconfig_prev only after the build has succeeded.
  const auto in_force = reload.tables.install(std::move(*built), std::move(*config));
  if (reload.loaded) reload.loaded(*in_force);
  return true;
}

}  // namespace

void reload_tones(const ToneReload& reload) {
  const bool reloaded = reload_tables(reload);
  // The argument is true when the reload failed.
  if (reload.metrics) reload.metrics->count_tone_reload(!reloaded);
}

void sync_and_reload_tones(const ToneReload& reload, std::string_view ozl_api_key) {
  // Both a key and run_query are needed; the sync reloads by itself afterwards.
  if (!ozl_api_key.empty() && reload.sync.run_query) return update_tones_from_service(reload, ozl_api_key);
  reload_tones(reload);
}

std::optional<ToneSet> tone_set_named(const ToneTables& tables, const std::string& name) {
  const auto tones = tables.current();
  // The returned ToneSet is a copy, taken from the snapshot that `tones` keeps alive for the call.
  const auto position = tones->position(name);
  if (!position) return std::nullopt;
  return tones->tone_sets()[*position];
}

void check_duplicate_descriptions(const ToneTables& tables, Logger& log) {
  // Sorting a copy puts equal Descriptions next to each other, so adjacent_find spots any
  // duplicate (exact, case-sensitive, after sanitising); one warning covers all of them.
  std::vector<std::string> sorted = tables.current()->descriptions();
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return;
  warn_operator(log, "tones.cfg warning",
                "One or more duplicate Descriptions was found in tones.cfg.  Please fix tones.cfg "
                "file and ensure each tone set has a different Description");
}

}  // namespace korvane
