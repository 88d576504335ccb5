// The tone tables: the tone snapshot in force (tone_snapshot.hpp) and the
// tone configuration last applied (toneconfig_prev), under the tone-table
// lock, which guards no more than a pointer and that configuration: readers
// copy the pointer and read the snapshot without any lock. Also the reload
// around them (reload_tones, sync_and_reload_tones) with its wait for running alerts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings_file.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_set.hpp"
#include "tones/tone_snapshot.hpp"
#include "tones/tone_sync.hpp"

namespace korvane {

class Logger;
class Metrics;

class ToneTables {
 public:
  // The snapshot in force; an empty one before the first load.
  std::shared_ptr<const ToneSnapshot> current() const;

  // Whether `config` equals, by content as the dialect compares two
  // readings, the configuration last applied; one that does becomes it.
  // Fails when a value of either cannot be expanded.
  bool same_as_applied(const SettingsFile& config);

  // Puts `tones` in force in one step, as the newest generation, so every
  // tone set comes out armed, and records `applied` as toneconfig_prev.
  // Returns what it put in force.
  std::shared_ptr<const ToneSnapshot> install(ToneSnapshot tones, SettingsFile applied);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const ToneSnapshot> current_ = std::make_shared<const ToneSnapshot>();
  SettingsFile toneconfig_prev_;  // starts as the empty configuration
  std::uint64_t installed_ = 0;
};

// A copy of the loaded tone set with section name `name`, if there is one.
std::optional<ToneSet> tone_set_named(const ToneTables& tables, const std::string& name);

// What a reload works on. Defaults are those of the running program; tests
// shorten the wait.
struct ToneReload {
  ToneTables& tables;
  // Whether an alert is running; a change of tables waits until none is.
  std::function<bool()> alerts_active;
  Logger& log;
  std::filesystem::path tones_file = "./tones.cfg";
  double alert_wait_seconds = 120;  // give up waiting for running alerts after this
  double alert_poll_seconds = 0.5;
  RemoteToneFile remote = {};  // where a load looks first
  ToneSync sync = {};            // the service's pager groups, with an API key
  Metrics* metrics = nullptr;    // counts each reload and its failure; none: not counted
  // After each load that put new tone sets in force, with them: the
  // detection's check of what it can hear. Empty: nothing is checked.
  std::function<void(const ToneSnapshot&)> loaded = {};
};

// One reload: load the tone file; when it differs from toneconfig_prev, wait
// (without locks) until no alert is active, then build and swap in new
// tables. Every failure is logged and ends only this reload, leaving the
// tables in use as they are; it counts as a failed reload.
void reload_tones(const ToneReload& reload);

// Start-up load and reload after a settings save: with an API key and a
// service to ask, the service tone sync (which reloads after it), else the
// reload alone.
void sync_and_reload_tones(const ToneReload& reload, std::string_view ozl_api_key);

// Start-up only: one operator warning when two tone sets share a Description.
void check_duplicate_descriptions(const ToneTables& tables, Logger& log);

}  // namespace korvane
