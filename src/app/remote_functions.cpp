#include "app/remote_functions.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "app/audio_setup.hpp"
#include "app/program.hpp"
#include "app/shutdown.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/paths.hpp"
#include "detect/matching.hpp"
#include "notify/smtp.hpp"
#include "ui/gui_access.hpp"
#include "ui/remote_arguments.hpp"

namespace korvane {

namespace {

using nlohmann::json;
using enum ArgumentKind;

// A function of no arguments answering `result()`.
template <typename Result>
RemoteFunction without_arguments(std::string_view name, Result result) {
  return {[name, result](const json& args) -> json {
    check_arguments(name, args, {});
    return result();
  }};
}

json version_answer(Program& program, int gui_port) {
  const Settings settings = program.settings.copy();
  return json::array({program.version, settings.instance_id + " Port " + std::to_string(gui_port),
                      !settings.ozl_api_key.empty()});
}

json squelch_answer(Program& program) {
  const DeviceTables& devices = program.devices;
  const auto name_of = [](const std::map<int, std::string>& names, int index) {
    const auto found = names.find(index);
    return found == names.end() ? std::string() : found->second;
  };
  const std::string output = name_of(devices.inv_output_device_indices, program.output_device);
  std::string listed;
  for (const auto& name : devices.output_devices) listed += (listed.empty() ? "" : ", ") + name;
  program.log.line("[" + listed + "]");
  program.log.line(output);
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
  if (attach.empty()) return attach;
  const std::filesystem::path given(attach);
  const std::string folder = given.parent_path().lexically_normal().string();
  const std::string name = given.filename().string();
  const bool in_audio = folder.empty() || folder == std::filesystem::path(AUDIO_FOLDER).lexically_normal().string();
  if (!in_audio || !is_plain_file_name(name)) {
    throw Failure("an attachment is a recording of " + std::string(AUDIO_FOLDER) + ", not " + attach);
  }
  return (std::filesystem::path(AUDIO_FOLDER) / name).string();
}

RearmDelay rearm_delay(const json& seconds) {
  if (seconds.is_number_integer()) return seconds.get<long long>();
  return seconds.get<double>();
}

RemoteFunction not_available_yet() {
  return {[](const json&) -> json { throw Failure("not available yet"); }};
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
  table["exit"] = {[&program](const json& args) -> json {
                     check_arguments("exit", args, {});
                     exit(program);
                   },
                   true};
  table["send_version"] =
      without_arguments("send_version", [&program, gui_port] { return version_answer(program, gui_port); });
  table["pass_squelch_slider_level"] =
      without_arguments("pass_squelch_slider_level", [&program] { return squelch_answer(program); });
  table["update_squelch_slider_level"] = {[&program](const json& args) -> json {
    check_arguments("update_squelch_slider_level", args, {number});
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
    program.log.line(args[0].is_string() ? args[0].get<std::string>()
                                         : json_text(args[0]));
    return nullptr;
  }};
  table["reset_tones"] = {[&program](const json& args) -> json {
                            check_arguments("reset_tones", args, {number, text});
                            reset_tones(program.tones, program.templates, program.log, rearm_delay(args[0]),
                                        args[1].get<std::string>());
                            return nullptr;
                          },
                          true};
  table["mail"] = {[&program](const json& args) -> json {
                     check_arguments("mail", args, {text, text, text, text});
                     const SendResult sent =
                         mail(program.settings, program.log, args[0].get<std::string>(), args[1].get<std::string>(),
                              args[2].get<std::string>(), recording_attachment(args[3].get<std::string>()));
                     return json::array({sent.status, sent.text});
                   },
                   true};
  for (const char* name : {"send_tones_json", "send_config_json", "receive_tones_json", "receive_config_json"}) {
    table[name] = not_available_yet();
  }
  return table;
}

}  // namespace korvane
