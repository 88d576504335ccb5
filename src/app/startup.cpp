#include "app/startup.hpp"

#include <filesystem>
#include <iostream>

#include "app/audio_setup.hpp"
#include "app/program.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings_file.hpp"
#include "detect/detection_loop.hpp"

namespace korvane {

namespace {

constexpr int EXIT_FOLDERS = 1;
constexpr int EXIT_CONFIG = 2;

bool make_folders() {
  try {
    std::filesystem::create_directories(LOG_FOLDER);
    std::filesystem::create_directories(AUDIO_FOLDER);
    return true;
  } catch (const std::exception& failure) {
    std::cout << exception_details(failure) << std::endl;
    return false;
  }
}

void probe_ffmpeg(Program& program) {
  const auto status = run_and_wait({"ffmpeg", "-version"});
  program.ffmpeg = status == 0;
  program.log.line(program.ffmpeg ? "FFMPEG FOUND" : "FFMPEG NOT FOUND");
}

// Reads config.cfg into the Settings; false (with the reason printed) when a
// mandatory setting is missing or the file cannot be read.
bool read_config(Program& program) {
  try {
    program.vault = CredentialVault::open(CREDENTIAL_KEY_FILE);
    program.settings.change([&](Settings& settings) {
      settings = read_settings(SettingsFile::read(CONFIG_FILE), *program.vault);
    });
    return true;
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    program.log.line(std::string("Korvane cannot start: ") + CONFIG_FILE + " is missing, unreadable or lacks a "
                     "mandatory setting (see above). Fix the file and start again.");
    return false;
  }
}

void raise_low_threshold(Program& program) {
  program.settings.change(
      [](Settings& settings) { settings.audio_threshold = raised_threshold(settings.audio_threshold); });
}

}  // namespace

std::string version_from_executable(std::string_view executable_path) {
  const std::string name = std::filesystem::path(executable_path).filename().string();
  return name.substr(0, name.find('.'));
}

int run_korvane(std::string_view executable_path) {
  const std::string version = version_from_executable(executable_path);
  // The error window, which tells whether a display is available, arrives
  // with the GUI; until then Korvane runs without a display.
  if (!make_folders()) return EXIT_FOLDERS;
  Logger log(std::cout, LOG_FOLDER, now_seconds());
  Program program(log, make_portaudio_system());
  program.version = version;
  program.service = service_endpoint(version);
  log.line("Version: " + version);
  probe_ffmpeg(program);
  if (!read_config(program)) return EXIT_CONFIG;
  select_audio_devices(program);
  log.line(program.settings.copy().instance_id);
  raise_low_threshold(program);
  updatetones(tone_reload(program), program.settings.copy().ozl_api_key);
  check_duplicate_descriptions(program.tones, log);
  start_audio_stream(program);
  start(loop_context(program));
}

}  // namespace korvane
