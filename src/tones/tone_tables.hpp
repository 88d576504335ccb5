// The tone tables: the tone sets in use, in file order, with their
// Descriptions and the tone configuration last applied (toneconfig_prev),
// under the tone-table lock. Also how they are rebuilt from a tone file and
// swapped in together with the templates, and the reload around that
// (readtones, updatetones) with its wait for running alerts.
// The tone-table lock is always taken before the template lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/templates.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_set.hpp"
#include "tones/tone_sync.hpp"

namespace korvane {

class Logger;
class Metrics;

struct ToneTableContents {
  std::vector<ToneSet> tone_sets;         // file order; a tone set's position is its index
  std::vector<std::string> Descriptions;  // sanitised, same order
  SettingsFile toneconfig_prev;           // starts as the empty configuration
};

class ToneTables {
 public:
  // Runs `use` on the contents under the tone-table lock and returns its
  // result. Keep `use` short: copy what is needed, never wait inside.
  template <class Use>
  decltype(auto) with_lock(Use&& use) {
    std::lock_guard hold(lock_);
    return use(contents_);
  }
  template <class Use>
  decltype(auto) with_lock(Use&& use) const {
    std::lock_guard hold(lock_);
    return use(std::as_const(contents_));
  }

 private:
  mutable std::mutex lock_;
  ToneTableContents contents_;
};

// A copy of the loaded tone set with section name `name`, if there is one.
std::optional<ToneSet> tone_set_named(const ToneTables& tables, const std::string& name);

// New tables and templates for one tone configuration, built without locks.
struct BuiltToneTables {
  ToneSetLoad load;
  TemplateTable templates;
};

// Fails when a tone set cannot be read (tone_set.hpp) or its template cannot
// be built (templates.hpp); nothing in use is touched then.
BuiltToneTables build_tone_tables(const SettingsFile& config);

// Replaces records, Descriptions and all templates in one step under both
// locks, so every tone set comes out armed, and records `applied` as
// toneconfig_prev.
void install_tone_tables(ToneTables& tables, ToneTemplates& templates, BuiltToneTables built,
                         SettingsFile applied);

// What a reload works on. Defaults are those of the running program; tests
// shorten the wait.
struct ToneReload {
  ToneTables& tables;
  ToneTemplates& templates;
  // Whether an alert is running; a change of tables waits until none is.
  std::function<bool()> alerts_active;
  Logger& log;
  std::filesystem::path tones_file = "./tones.cfg";
  double alert_wait_seconds = 120;  // give up waiting for running alerts after this
  double alert_poll_seconds = 0.5;
  RemoteToneFile remote = {};  // where a load looks first
  ToneSync sync = {};            // the service's pager groups, with an API key
  Metrics* metrics = nullptr;    // counts each reload and its failure; none: not counted
  std::function<double()> tone_offset = [] { return 0.0; };  // the setting, when a load is checked
};

// One reload: load the tone file; when it differs from toneconfig_prev, wait
// (without locks) until no alert is active, then build and swap in new
// tables. Every failure is logged and ends only this reload, leaving the
// tables in use as they are; it counts as a failed reload.
void readtones(const ToneReload& reload);

// Start-up load and reload after a settings save: with an API key and a
// service to ask, the service tone sync (which reloads after it), else the
// reload alone.
void updatetones(const ToneReload& reload, std::string_view ozl_api_key);

// For every tone set the matcher can never match (a tone outside the band
// the estimator hears, or between the frequencies it reports): one operator
// warning and status line naming the set and why. After every load.
void warn_never_heard_tone_sets(const ToneTables& tables, Logger& log, double tone_offset);

// Start-up only: one operator warning when two tone sets share a Description.
void check_duplicate_descriptions(const ToneTables& tables, Logger& log);

}  // namespace korvane
