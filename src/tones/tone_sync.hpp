// The service tone sync: with a paging-service account the service's pager
// groups are the tone sets. One sync asks for them and for the polling
// interval, adopts the interval as update_interval, writes the groups into
// the tone file as tone set sections and then always reloads it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/settings_file.hpp"

namespace korvane {

struct ToneReload;

inline constexpr std::string_view TONE_SYNC_QUERY =
    "query {getMutualPagerGroupsList {_id subscriberId name type tone_tolerance gaplength ignore_after "
    "record_delay record_seconds release_time playback_during_record post_email_command alert_command atone "
    "btone atonelength btonelength longtone longtonelength createDate},getKVNSetting(keySetting: "
    "\"pollingSeconds\"){keySetting keyValue}}";

// What a sync needs from the program.
struct ToneSync {
  // Sends a query with an API key: the parsed answer, the number 0 on an
  // error status. Throws when there is no answer.
  std::function<nlohmann::json(const std::string& query, const std::string& api_key)> run_query;
  std::function<double()> update_interval;  // minutes, as the settings hold it now
  // Makes `minutes` the update_interval and saves the settings.
  std::function<void(double minutes)> adopt_update_interval;
};

// The polling interval of an answer, in minutes. Fails with Failure when it
// is missing or not a positive number.
double polling_minutes(const nlohmann::json& answer);

// One section per pager group in the service's order: "Tone{a}" for a group
// of type "ab tone", "Longtone{l}" for any other. Fails with Failure naming
// a missing field, and on a value the tone file cannot hold (a line break,
// a "%" the dialect would expand).
SettingsFile tone_config_from_answer(const nlohmann::json& answer);

// One sync with `api_key` through reload.sync, then reload_tones. Every
// failure is logged; nothing throws.
void update_tones_from_service(const ToneReload& reload, std::string_view api_key);

}  // namespace korvane
