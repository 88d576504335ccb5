#include "tones/tone_tables.hpp"

#include <algorithm>
#include <optional>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "core/tasks.hpp"
#include "tones/tone_file.hpp"

namespace korvane {

namespace {

std::string now_text() { return format_real(now_seconds()); }

// Equal by content, as the dialect compares two readings. A reading equal to
// the last one applied becomes toneconfig_prev at once. Fails when a value of
// either cannot be expanded.
bool matches_last_applied(ToneTables& tables, const SettingsFile& config) {
  return tables.with_lock([&](ToneTableContents& contents) {
    const bool same = config.same_content(contents.toneconfig_prev);
    if (same) contents.toneconfig_prev = config;
    return same;
  });
}

// Swapping tables under a running alert would change the tone set it is
// reading from, so the swap waits for the alert list to empty. Returns false
// when it gave up.
bool wait_for_no_alerts(const ToneReload& reload) {
  const double waiting_since = now_seconds();
  if (reload.alerts_active()) {
    reload.log.line("an alert is active - waiting to update tone config at " + now_text());
  }
  while (reload.alerts_active() && now_seconds() - waiting_since < reload.alert_wait_seconds) {
    pause_for(reload.alert_poll_seconds);
  }
  if (now_seconds() - waiting_since >= reload.alert_wait_seconds) {
    reload.log.line("timed out at " + now_text() +
                    " trying to update tones due to active alerts - will try again at next update interval");
    return false;
  }
  reload.log.line("no alerts active - updating tone config at " + now_text());
  return true;
}

std::optional<BuiltToneTables> try_build(const SettingsFile& config, Logger& log) {
  try {
    return build_tone_tables(config);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    log.line("could not build the tone sets of tones.cfg - the tone sets in use stay active");
    return std::nullopt;
  }
}

}  // namespace

BuiltToneTables build_tone_tables(const SettingsFile& config) {
  BuiltToneTables built;
  built.load = read_tone_sets(config);
  built.templates = TemplateTable(built.load.tone_sets);
  return built;
}

void install_tone_tables(ToneTables& tables, ToneTemplates& templates, BuiltToneTables built,
                         SettingsFile applied) {
  tables.with_lock([&](ToneTableContents& contents) {
    templates.replace(std::move(built.templates));
    contents.tone_sets = std::move(built.load.tone_sets);
    contents.Descriptions = std::move(built.load.Descriptions);
    contents.toneconfig_prev = std::move(applied);
  });
}

namespace {

// False when a failure left the tables in use as they were.
bool reload_tables(const ToneReload& reload) {
  std::optional<SettingsFile> config = readtonefile(reload.log, reload.tones_file, reload.remote);
  if (!config) return false;
  try {
    if (matches_last_applied(reload.tables, *config)) {
      reload.log.line("tone config is unchanged");
      return true;
    }
  } catch (const std::exception& failure) {
    reload.log.line(exception_details(failure));
    return false;
  }
  reload.log.line("tone config has changed & will now be updated");
  if (!wait_for_no_alerts(reload)) return false;
  std::optional<BuiltToneTables> built = try_build(*config, reload.log);
  if (!built) return false;
  install_tone_tables(reload.tables, reload.templates, std::move(*built), std::move(*config));
  warn_never_heard_tone_sets(reload.tables, reload.log, reload.tone_offset());
  return true;
}

}  // namespace

void readtones(const ToneReload& reload) {
  const bool reloaded = reload_tables(reload);
  if (reload.metrics) reload.metrics->count_tone_reload(!reloaded);
}

void updatetones(const ToneReload& reload, std::string_view ozl_api_key) {
  if (!ozl_api_key.empty() && reload.sync.run_query) return ozl_updatetones(reload, ozl_api_key);
  readtones(reload);
}

std::optional<ToneSet> tone_set_named(const ToneTables& tables, const std::string& name) {
  return tables.with_lock([&](const ToneTableContents& contents) -> std::optional<ToneSet> {
    for (const ToneSet& set : contents.tone_sets) {
      if (set.name == name) return set;
    }
    return std::nullopt;
  });
}

void warn_never_heard_tone_sets(const ToneTables& tables, Logger& log, double tone_offset) {
  const std::vector<std::string> warnings = tables.with_lock([tone_offset](const ToneTableContents& contents) {
    std::vector<std::string> texts;
    for (const ToneSet& set : contents.tone_sets) {
      if (const auto reason = never_heard_reason(set, tone_offset)) {
        texts.push_back("tone set " + set.name + " (" + set.Description +
                        ") can never be matched, its pages are always missed: " + *reason);
      }
    }
    return texts;
  });
  for (const std::string& text : warnings) {
    warn_operator(log, "tones.cfg warning", text);
    write_status_line(log, text + "\n");
  }
}

void check_duplicate_descriptions(const ToneTables& tables, Logger& log) {
  const bool repeated = tables.with_lock([](const ToneTableContents& contents) {
    std::vector<std::string> sorted = contents.Descriptions;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  });
  if (!repeated) return;
  warn_operator(log, "tones.cfg warning",
                "One or more duplicate Descriptions was found in tones.cfg.  Please fix tones.cfg "
                "file and ensure each tone set has a different Description");
}

}  // namespace korvane
