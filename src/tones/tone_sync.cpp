/*
 * Turns the service's answer into the tone file. polling_minutes takes data.getKVNSetting.keyValue
 * as seconds and returns minutes. tone_config_from_answer writes each pager group as a section,
 * mapping the answer's field names onto tone file keys through the three key tables.
 * update_tones_from_service runs the query, adopts an interval that has changed and writes the
 * file atomically when there are groups. It logs any failure, together with the raw answer when
 * one arrived, and reloads in every case.
 */
#include "tones/tone_sync.hpp"

#include <cmath>
#include <optional>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

namespace {

// A tone file key and the pager group field its value comes from; description comes from name,
// ozl_tone_id from _id and ozl_subscriber_id from subscriberId.
struct KeyFromField {
  const char* key;
  const char* field;
};

constexpr KeyFromField TWO_TONE_KEYS[] = {
    {"atone", "atone"}, {"atonelength", "atonelength"}, {"btone", "btone"},
    {"btonelength", "btonelength"}, {"gaplength", "gaplength"},
};
constexpr KeyFromField LONG_TONE_KEYS[] = {{"longtone", "longtone"}, {"longtonelength", "longtonelength"}};
constexpr KeyFromField COMMON_KEYS[] = {
    {"description", "name"},
    {"ozl_tone_id", "_id"},
    {"ozl_subscriber_id", "subscriberId"},
    {"tone_tolerance", "tone_tolerance"},
    {"release_time", "release_time"},
    {"record_seconds", "record_seconds"},
    {"playback_during_record", "playback_during_record"},
    {"ignore_after", "ignore_after"},
    {"record_delay", "record_delay"},
    {"post_email_command", "post_email_command"},
    {"alert_command", "alert_command"},
};

// Also fails when `object` is not an object, so a group that is a number or a list fails on its
// first field.
const nlohmann::json& member(const nlohmann::json& object, const char* name, const std::string& where) {
  if (!object.is_object() || !object.contains(name)) throw Failure(where + " has no " + name);
  return object.at(name);
}

// The text a value is written as; none for null, so that the key stays
// missing and the tone set takes its default.
std::optional<std::string> value_text(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // Booleans are written True or False; integers keep their exact digits through dump, and floats
  // go through format_real.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return format_real(value.get<double>());
  // Arrays and objects reach here and fail the whole answer.
  throw Failure("a value of kind " + std::string(value.type_name()) + " cannot go into the tone file");
}

void write_keys(SettingsFile& config, const std::string& section, const nlohmann::json& group,
                std::span<const KeyFromField> keys) {
  for (const auto& [key, field] : keys) {
    const std::optional<std::string> text = value_text(member(group, field, "pager group " + section));
    if (!text) continue;
    // A line break would end the key's line in every reader of the file.
    if (text->find_first_of("\r\n") != std::string::npos) {
      throw Failure("pager group " + section + " has a line break in " + field);
    }
    config.set(section, key, *text);
  }
}

}  // namespace

double polling_minutes(const nlohmann::json& answer) {
  const nlohmann::json& setting = member(member(member(answer, "data", "the answer"), "getKVNSetting", "its data"),
                                         "keyValue", "getKVNSetting");
  std::optional<double> seconds;
  if (setting.is_number()) seconds = setting.get<double>();
  // A string keyValue counts when read_decimal reads it, and any other kind leaves seconds empty
  // and fails below.
  if (setting.is_string()) seconds = read_decimal(setting.get<std::string>());
  // Zero, a negative or an endless interval would have the detection loop
  // ask the service at every check, or never again.
  if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) {
    throw Failure("keyValue " + setting.dump() + " is not a positive number of seconds");
  }
  // 90 seconds gives 1.5 minutes.
  return *seconds / 60;
}

SettingsFile tone_config_from_answer(const nlohmann::json& answer) {
  const nlohmann::json& groups =
      member(member(answer, "data", "the answer"), "getMutualPagerGroupsList", "its data");
  if (!groups.is_array()) throw Failure("getMutualPagerGroupsList is not a list");
  SettingsFile config;
  int two_tone = 0;
  int long_tone = 0;
  for (const nlohmann::json& group : groups) {
    // Any type other than the exact string "ab tone", a non-string included, makes a long-tone
    // section.
    const bool ab = member(group, "type", "a pager group") == "ab tone";
    // The two counts are separate: groups of kinds ab, long and ab give Tone1, Longtone1 and
    // Tone2.
    const std::string section = ab ? "Tone" + std::to_string(++two_tone) : "Longtone" + std::to_string(++long_tone);
    config.add_section(section);
    if (ab) {
      write_keys(config, section, group, TWO_TONE_KEYS);
    } else {
      write_keys(config, section, group, LONG_TONE_KEYS);
    }
    write_keys(config, section, group, COMMON_KEYS);
  }
  return config;
}

void update_tones_from_service(const ToneReload& reload, std::string_view api_key) {
  const ToneSync& sync = reload.sync;
  // Declared outside the try block so that the handler can log the answer when a later step fails.
  std::optional<nlohmann::json> answer;
  try {
    answer = sync.run_query(std::string(TONE_SYNC_QUERY), std::string(api_key));
    const double minutes = polling_minutes(*answer);
    // Adopting only a changed interval avoids saving the settings on every sync.
    if (minutes != sync.update_interval()) sync.adopt_update_interval(minutes);
    const SettingsFile config = tone_config_from_answer(*answer);
    // The file is written only after every group has been converted, so a failing group leaves it
    // untouched; an empty group list also leaves the existing file in place.
    if (!config.sections().empty()) config.write_atomically(reload.tones_file);
    reload.log.line("succesfully updated tone info from OzL");
  } catch (const std::exception& failure) {
    reload.log.line("error while updating tone info from OzL");
    if (answer) reload.log.line(answer->dump());
    reload.log.line(exception_details(failure));
  }
  // Outside the try block, so the reload runs whether the sync succeeded or failed.
  reload_tones(reload);
}

}  // namespace korvane
