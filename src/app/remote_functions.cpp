/*
 * Builds the table of remote functions the GUI server dispatches by name. Each entry checks the
 * JSON argument array against the kinds it expects, then reads the arguments by position and calls
 * the module that owns the data. It answers with JSON, or null when there is nothing to report.
 * Every entry captures the program by reference, so the program must outlive the table. Reads go
 * through program.settings.copy() and changes through program.settings.change followed by
 * save_settings. The helpers in the unnamed namespace shape the longer answers.
 */
#include "app/remote_functions.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "alert/page_channels.hpp"
#include "alert/unknown_pages_heard.hpp"
#include "app/audio_setup.hpp"
#include "app/build_version.hpp"
#include "app/program.hpp"
#include "app/shutdown.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "detect/matching.hpp"
#include "notify/mail_header.hpp"
#include "notify/smtp.hpp"
#include "notify/test_notice.hpp"
#include "ui/gui_access.hpp"
#include "ui/remote_arguments.hpp"
#include "ui/settings_exchange.hpp"
#include "ui/tone_exchange.hpp"

namespace korvane {

namespace {

using nlohmann::json;
using enum ArgumentKind;

// A function of no arguments answering `result()`.
template <typename Result>
RemoteFunction without_arguments(std::string_view name, Result result) {
  // name and result are copied into the closure. Any call with a non-empty argument array is
  // refused by check_arguments before result runs.
  return {[name, result](const json& args) -> json {
    check_arguments(name, args, {});
    return result();
  }};
}

// The version text, "{instance_id} Port {port}" and whether a service key
// is set; then the build's version, which pages that know only three
// elements ignore.
json version_answer(Program& program, int gui_port) {
  // One copy, so the instance id and the key test come from the same snapshot of the settings.
  const Settings settings = program.settings.copy();
  // An instance_id of "North" on port 8080 gives "North Port 8080". The third element is true when
  // ozl_api_key is not empty.
  return json::array({program.version, settings.instance_id + " Port " + std::to_string(gui_port),
                      !settings.ozl_api_key.empty(), build_version()});
}

json squelch_answer(Program& program) {
  const DeviceTables& devices = program.devices;
  // Answers an empty name when the device index is missing from the map, instead of inserting into
  // it.
  const auto name_of = [](const std::map<int, std::string>& names, int index) {
    const auto found = names.find(index);
    return found == names.end() ? std::string() : found->second;
  };
  const std::string output = name_of(devices.inv_output_device_indices, program.output_device);
  std::string listed;
  // Joins the names with ", " and no leading separator: {"A", "B"} becomes "A, B" and is logged as
  // "[A, B]".
  for (const auto& name : devices.output_devices) listed += (listed.empty() ? "" : ", ") + name;
  program.log.line("[" + listed + "]");
  program.log.line(output);
  // Answer order: the threshold as format_real writes it, both device lists, then the current
  // input name and the current output name.
  return json::array({format_real(program.settings.copy().audio_threshold), devices.input_devices,
                      devices.output_devices, name_of(devices.inv_input_device_indices, program.input_device),
                      output});
}

// Directory order, names only.
std::string audio_file_names() {
  json names = json::array();
  for (const auto& entry : std::filesystem::directory_iterator(AUDIO_FOLDER)) {
    names.push_back(entry.path().filename().string());
  }
  return json_text(names);
}

// Only a recording may leave the machine by mail: a plain name in ./audio,
// given bare or as ./audio/{name}.
std::string recording_attachment(const std::string& attach) {
  // An empty name means no attachment and passes through unchanged.
  if (attach.empty()) return attach;
  const std::filesystem::path given(attach);
  const std::string folder = given.parent_path().lexically_normal().string();
  const std::string name = given.filename().string();
  // Both folders are compared after lexically_normal. A bare name has an empty folder and is
  // accepted, while "../audio/x" or "/tmp/x" has another folder and is refused.
  const bool in_audio = folder.empty() || folder == std::filesystem::path(AUDIO_FOLDER).lexically_normal().string();
  if (!in_audio || !is_plain_file_name(name)) {
    throw Failure("an attachment is a recording of " + std::string(AUDIO_FOLDER) + ", not " + attach);
  }
  // The returned path is always rebuilt from AUDIO_FOLDER and the bare name, whichever of the two
  // accepted forms was given.
  return (std::filesystem::path(AUDIO_FOLDER) / name).string();
}

RearmDelay rearm_delay(const json& seconds) {
  // A whole JSON number stays whole: 30 gives the long long 30, while 2.5 gives the double 2.5.
  if (seconds.is_number_integer()) return seconds.get<long long>();
  return seconds.get<double>();
}

// What a page sends as the JSON text of a map, member order kept.
nlohmann::ordered_json parsed_map(const json& text, std::string_view what) {
  try {
    // A parse error becomes a Failure saying nothing changed. This holds because both callers
    // parse before they change anything.
    return nlohmann::ordered_json::parse(text.get<std::string>());
  } catch (const nlohmann::json::parse_error& failure) {
    throw Failure(std::string(what) + " are not JSON (" + failure.what() + "); nothing was changed");
  }
}

std::string config_answer(Program& program) {
  const DeviceNames devices{program.devices.input_devices, program.devices.output_devices};
  // config.cfg is read from disk at each call, so the answer shows the file as it now stands.
  const SettingsFile config = SettingsFile::read_existing(CONFIG_FILE);
  return json_text(settings_map(config, program.vault.value(), program.settings.copy(), devices));
}

// All 26 settings in one step, saved, then the tone sets renewed as a save
// renews them; a save that fails puts the settings back.
void receive_config(Program& program, const json& data) {
  // Parsing and reading come before any change, so a malformed map leaves the settings untouched.
  const EditedSettings edited = EditedSettings::read(parsed_map(data, "the settings"));
  std::optional<EditedSettings> replaced;
  // apply_to answers the values it replaced; they are kept so that a failed save can put them
  // back.
  program.settings.change([&](Settings& settings) { replaced = edited.apply_to(settings); });
  try {
    save_settings(program);
  } catch (...) {
    // Restores the replaced values, then rethrows so the page learns of the failure.
    program.settings.change([&](Settings& settings) { replaced->apply_to(settings); });
    throw;
  }
  // The tone sets are renewed only after the save succeeded, using the key as now saved.
  sync_and_reload_tones(tone_reload(program), program.settings.copy().ozl_api_key);
}

// The tone map, the service's API key, and where a remote.cfg makes every
// load fetch the tone file (null when nowhere), which pages that know only
// two elements ignore.
json tones_answer(Program& program, const json& tonefile, const json& key) {
  const ToneFiles files{program.log};
  const nlohmann::ordered_json map = read_tone_map(files, tonefile.get<std::string>(), key.get<std::string>());
  const std::optional<std::string> remote = remote_tone_source(files);
  return json::array({json_text(map), program.settings.copy().ozl_api_key, remote ? json(*remote) : json(nullptr)});
}

// Null, or what the page must know about a save that a remote tone file
// replaces.
json receive_tones(Program& program, const json& data, const json& filename, const json& key) {
  const ToneFiles files{program.log};
  // When save_tone_map answers false, the answer is null and nothing is reloaded.
  if (!save_tone_map(files, parsed_map(data, "the tone sets"), filename.get<std::string>(), key.get<std::string>())) {
    return nullptr;
  }
  // The reload runs through this callback. A note from reload_saved_tones becomes the answer,
  // otherwise null.
  const std::optional<std::string> note = reload_saved_tones(files, [&program] { reload_tones(tone_reload(program)); });
  return note ? json(*note) : json(nullptr);
}

// The last pages, newest first, each {time, description, state}: the
// time as the station writes times elsewhere, in its own local time.
json recent_pages_answer(const RecentPages& recent) {
  json pages = json::array();
  for (const RecentPage& page : recent.newest_first()) {
    pages.push_back({{"time", display_time(page.alert_time)},
                     {"description", page.description},
                     {"state", page_state_text(page.state)}});
  }
  return pages;
}

// An alert of a loaded tone set as if its page had been heard, so that the
// operator can see every notice it sends.
void test_page(Program& program, const std::string& toneset) {
  // An unknown name is refused before anything is logged or started.
  if (!tone_set_named(program.tones, toneset)) throw Failure("no tone set " + toneset + " is loaded");
  program.log.line("test page of " + toneset + " started from the GUI");
  // Stamped as captured now and given the timeline's next sequence number, like a page that was
  // heard.
  start_alert_task(program.alert_context, toneset,
                   PageHeard{.captured_end = now_seconds(), .next_block = program.timeline.next_sequence()});
}

// The number the GUI's mail call answers with (gui/message.js reads 1 as sent).
int mail_answer_code(SendStatus status) {
  switch (status) {
    case SendStatus::failed: return 0;
    case SendStatus::sent: return 1;
    case SendStatus::queued: return 2;
  }
  // Reached only for a status outside the three cases, which is answered as failed.
  return 0;
}

// The unknown pages heard, newest first, each with its clip's address
// (empty while it is made, or when it could not be) and the tone set
// measured on the clip.
json unknown_pages_answer(const UnknownPagesHeard& heard) {
  json answer = json::array();
  for (const HeardUnknownPage& listed : heard.newest_first()) {
    const UnknownPage& page = listed.page;
    answer.push_back({{"id", listed.id},
                      {"time", display_time(page.start)},
                      {"text", unknown_page_text(page)},
                      {"long_tone", page.long_tone()},
                      {"a_hz", page.a_hz},
                      {"a_seconds", page.a_seconds},
                      {"b_hz", page.b_hz},
                      {"b_seconds", page.b_seconds},
                      {"clip", listed.clip.empty() ? "" : std::string(UNKNOWN_CLIPS_PATH) + listed.clip},
                      {"tone_set", listed.tone_set}});
  }
  return answer;
}

// Each target's result, also logged: [{"target", "accepted", "detail"}].
json test_notice_answer(Program& program, const std::string& channel) {
  const Settings settings = program.settings.copy();
  const std::vector<TestNoticeResult> results = send_test_notices(
      channel, settings, webhook_urls_in_use(*program.tones.current(), settings.webhook_urls), program.mqtt.get());
  json answer = json::array();
  for (const TestNoticeResult& result : results) {
    // Only the logged detail passes through printable; the answer carries the detail as it came.
    program.log.line("test notice to " + result.target + ": " + (result.accepted ? "accepted, " : "failed: ") +
                     printable(result.detail));
    answer.push_back({{"target", result.target}, {"accepted", result.accepted}, {"detail", result.detail}});
  }
  return answer;
}

}  // namespace

RemoteFunctions remote_functions(Program& program, int gui_port) {
  RemoteFunctions table;
  table["pass_freq"] = without_arguments("pass_freq", [&program] { return program.readings.freq.load(); });
  table["pass_max_audio_level"] = without_arguments(
      "pass_max_audio_level", [&program] { return std::to_string(program.readings.max_audio_level.load()); });
  table["pass_spectrum"] = without_arguments("pass_spectrum", [&program]() -> json {
    const std::optional<Spectrum> spectrum = program.readings.spectrum();
    if (!spectrum) return nullptr;
    return {{"first_hz", spectrum->first_hz}, {"hz_per_bin", spectrum->hz_per_bin}, {"levels", spectrum->levels}};
  });
  table["send_log_data"] = without_arguments("send_log_data", [&program] { return program.log.send_log_data(); });
  // No return is needed because shut_down never returns and ends the process.
  table["exit"] = {[&program](const json& args) -> json {
                     check_arguments("exit", args, {});
                     shut_down(program);
                   },
                   true};
  table["send_version"] =
      without_arguments("send_version", [&program, gui_port] { return version_answer(program, gui_port); });
  table["pass_squelch_slider_level"] =
      without_arguments("pass_squelch_slider_level", [&program] { return squelch_answer(program); });
  table["update_squelch_slider_level"] = {[&program](const json& args) -> json {
    check_arguments("update_squelch_slider_level", args, {number});
    // The new threshold is saved together with every other setting, through save_settings.
    const double level = args[0].get<double>();
    program.settings.change([level](Settings& settings) { settings.audio_threshold = level; });
    save_settings(program);
    return nullptr;
  }};
  table["update_audio_input_device"] = {[&program](const json& args) -> json {
                                          check_arguments("update_audio_input_device", args, {text});
                                          update_audio_input_device(program, args[0].get<std::string>());
                                          return nullptr;
                                        },
                                        true};
  table["update_audio_output_device"] = {[&program](const json& args) -> json {
                                           check_arguments("update_audio_output_device", args, {text});
                                           update_audio_output_device(program, args[0].get<std::string>());
                                           return nullptr;
                                         },
                                         true};
  table["send_audio_files"] = without_arguments("send_audio_files", audio_file_names);
  table["test_func"] = {[&program](const json& args) -> json {
    check_arguments("test_func", args, {any});
    // A string argument is logged as it is; any other JSON value is logged as its text.
    program.log.line(args[0].is_string() ? args[0].get<std::string>()
                                         : json_text(args[0]));
    return nullptr;
  }};
  table["reset_tones"] = {[&program](const json& args) -> json {
                            check_arguments("reset_tones", args, {number, text});
                            // rearm_delay keeps a whole number whole, so 30 rearms with the long
                            // long 30 and 2.5 with a double.
                            reset_tones(program.tones, program.arming, program.log, rearm_delay(args[0]),
                                        args[1].get<std::string>());
                            return nullptr;
                          },
                          true};
  table["mail"] = {[&program](const json& args) -> json {
                     check_arguments("mail", args, {text, text, text, text});
                     const SendResult sent =
                         mail(program.settings, program.log, args[0].get<std::string>(), args[1].get<std::string>(),
                              args[2].get<std::string>(), recording_attachment(args[3].get<std::string>()));
                     // Only a sent mail counts as a success; a queued mail counts as not sent.
                     program.metrics.count_mail(MailKind::gui, sent.status == SendStatus::sent);
                     // Answers [code, text], with code 0 for failed, 1 for sent and 2 for queued.
                     return json::array({mail_answer_code(sent.status), sent.text});
                   },
                   true};
  table["send_test_notice"] = {[&program](const json& args) -> json {
                                 check_arguments("send_test_notice", args, {text});
                                 return test_notice_answer(program, args[0].get<std::string>());
                               },
                               true};
  table["pass_unknown_pages"] =
      without_arguments("pass_unknown_pages", [&program] { return unknown_pages_answer(program.unknown_pages); });
  // The only entry that needs nothing from the program.
  table["settings_fields"] = without_arguments("settings_fields", [] { return json(settings_page_fields()); });
  table["send_config_json"] = without_arguments("send_config_json", [&program] { return config_answer(program); });
  table["receive_config_json"] = {[&program](const json& args) -> json {
                                    check_arguments("receive_config_json", args, {text});
                                    receive_config(program, args[0]);
                                    return nullptr;
                                  },
                                  true};
  table["send_tones_json"] = {[&program](const json& args) -> json {
                                check_arguments("send_tones_json", args, {text, text});
                                return tones_answer(program, args[0], args[1]);
                              },
                              true};
  table["receive_tones_json"] = {[&program](const json& args) -> json {
                                   check_arguments("receive_tones_json", args, {text, text, text});
                                   return receive_tones(program, args[0], args[1], args[2]);
                                 },
                                 true};
  table["pass_recent_pages"] =
      without_arguments("pass_recent_pages", [&program] { return recent_pages_answer(program.recent_pages); });
  table["tone_limits"] = without_arguments("tone_limits", [&program] {
    // The limits follow the current tone_offset at each call.
    return json(tone_limits_map(program.settings.copy().tone_offset));
  });
  table["test_page"] = {[&program](const json& args) -> json {
    check_arguments("test_page", args, {text});
    test_page(program, args[0].get<std::string>());
    return nullptr;
  }};
  return table;
}

}  // namespace korvane
