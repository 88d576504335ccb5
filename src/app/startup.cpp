#include "app/startup.hpp"

#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "alert/page_channels.hpp"
#include "app/audio_setup.hpp"
#include "app/build_version.hpp"
#include "app/desktop_setup.hpp"
#include "app/gui_setup.hpp"
#include "app/program.hpp"
#include "app/redundancy_setup.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings_file.hpp"
#include "core/whole_file.hpp"
#include "detect/detection_loop.hpp"

namespace korvane {

namespace {

constexpr int EXIT_FOLDERS = 1;
constexpr int EXIT_CONFIG = 2;
constexpr int MALLOC_ARENAS = 2;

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
  try {
    program.ffmpeg = run_and_wait({"ffmpeg", "-version"}) == 0;
  } catch (const std::exception&) {
    program.ffmpeg = false;  // not on the search path
  }
  program.log.line(program.ffmpeg ? "FFMPEG FOUND" : "FFMPEG NOT FOUND");
  if (!program.ffmpeg) return;
  // A tenth of a second of silence encoded to AMR-NB, into nothing.
  try {
    program.ffmpeg_amr = run_and_wait({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                       "0.1", "-f", "amr", "-y", "/dev/null"}) == 0;
  } catch (const std::exception&) {
    program.ffmpeg_amr = false;
  }
}

// Temporaries of config.cfg, config.key and tones.cfg that a killed save
// left behind.
void remove_leftover_temporaries(Logger& log) {
  for (const char* file : {CONFIG_FILE, CREDENTIAL_KEY_FILE, TONE_FILE}) {
    try {
      remove_stale_temporaries(file);
    } catch (const std::exception& failure) {
      log.line(exception_details(failure));
    }
  }
}

// The credential key beside config.cfg; false (with what to do printed) when
// a key file is there but cannot be used: every protected value would read
// as empty and the next save would lose it.
bool open_credential_key(Program& program) {
  try {
    program.vault = CredentialVault::open(CREDENTIAL_KEY_FILE);
    return true;
  } catch (const KeyFileError& failure) {
    program.log.line(std::string("Korvane cannot start: ") + failure.what());
    return false;
  }
}

// A folder without config.cfg is not a station's working directory: said
// on the console, and the folder is left without ./logfiles and ./audio.
bool in_working_directory() {
  if (std::filesystem::exists(CONFIG_FILE)) return true;
  std::cout << "no " << CONFIG_FILE << " in " << std::filesystem::current_path().string()
            << ": Korvane runs in its working directory; `scripts/run` shows an example" << std::endl;
  return false;
}

// Reads config.cfg into the Settings; false (with the reason printed) when
// it cannot be read or a mandatory setting is missing.
bool read_config(Program& program) {
  remove_leftover_temporaries(program.log);
  if (!open_credential_key(program)) return false;
  try {
    const SettingsFile file = SettingsFile::read_existing(CONFIG_FILE);
    program.settings.read_from(file, read_settings(file, *program.vault));
    for (const std::string& line : undecryptable_credentials(file, *program.vault)) program.log.line(line);
    return true;
  } catch (const std::exception& failure) {
    program.log.line(std::string("Korvane cannot start: ") + CONFIG_FILE +
                     " cannot be read or lacks a mandatory setting. Fix the file and start again. Details:");
    program.log.line(exception_details(failure));
    return false;
  }
}

void raise_low_threshold(Program& program) {
  program.settings.change(
      [](Settings& settings) { settings.audio_threshold = raised_threshold(settings.audio_threshold); });
}

// The file this process runs, wherever it was started from.
std::filesystem::path running_executable(std::string_view executable_path) {
  std::error_code failed;
  const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::absolute(executable_path) : running;
}

// glibc gives threads that allocate at the same time arenas of their own, up
// to eight per core, and each arena keeps what was freed in it for its next
// use: with a task per page, notice and GUI connection, all of them fill up.
// Korvane's threads wait on audio and servers, not on malloc, so two arenas
// cost no speed and keep several MB less resident. An operator's own
// MALLOC_ARENA_MAX or arena_max tunable stays in force.
void limit_malloc_arenas() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max"))) return;
  mallopt(M_ARENA_MAX, MALLOC_ARENAS);
}

}  // namespace

// The broker's connection lives for the run, idle while config.cfg names
// no broker; it starts after the tone sets are read, as it removes the
// sensors of tone sets it does not know.
void start_mqtt(Program& program) {
  program.mqtt = std::make_unique<MqttStation>(
      program.log,
      MqttStationSources{.settings = program.settings,
                         .metrics = program.metrics,
                         .tone_sets = [&tones = program.tones] { return mqtt_tone_sets(*tones.current()); },
                         .version = std::string(build_version())});
  program.alert_context.mqtt = program.mqtt.get();
}

std::string version_from_executable(std::string_view executable_path) {
  const std::string name = std::filesystem::path(executable_path).filename().string();
  return name.substr(0, name.find('.'));
}

int with_program(std::string_view executable_path, std::unique_ptr<AudioSystem> audio,
                 const std::function<int(Program&)>& run) {
  const std::string version = version_from_executable(executable_path);
  // Whether a display is available is whether the desktop opens on it.
  std::unique_ptr<Desktop> desktop = open_desktop();
  if (!in_working_directory()) return EXIT_CONFIG;
  if (!make_folders()) return EXIT_FOLDERS;
  Logger log(std::cout, LOG_FOLDER, now_seconds());
  Program program(log, std::move(audio));
  program.desktop = std::move(desktop);
  program.screen = program_screen(program);
  log.attach_screen(program.screen.get());
  program.version = version;
  program.executable = running_executable(executable_path);
  program.service = service_endpoint(version);
  log.line("Version: " + version + " " + std::string(build_version()));
  probe_ffmpeg(program);
  if (!read_config(program)) return EXIT_CONFIG;
  return run(program);
}

int run_korvane(std::string_view executable_path, bool serve_gui) {
  // A console that goes away (a closed terminal, `korvane | head`, a service
  // manager's pipe) must not end the monitor; the log file goes on.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: each one that allocates may take an arena.
  limit_malloc_arenas();
  return with_program(executable_path, make_portaudio_system(), [serve_gui](Program& program) -> int {
    select_audio_devices(program);
    set_up_redundancy(program, true);
    program.log.line(program.settings.copy().instance_id);
    raise_low_threshold(program);
    choose_gui_port(program);
    sync_and_reload_tones(tone_reload(program), program.settings.copy().ozl_api_key);
    check_duplicate_descriptions(program.tones, program.log);
    start_mqtt(program);
    // Notices a previous run left in the outbox are taken up by its task.
    spawn(program.log, [&program] { program.outbox.run(); });
    start_audio_stream(program);
    if (program.desktop) run_with_tray(program);
    // Without a display the pages are served only when asked for; they then
    // open in a browser elsewhere, never in a window here.
    if (serve_gui || program.settings.copy().serve_gui == 1) start_gui(program, false);
    run_detection_loop(loop_context(program));
  });
}

}  // namespace korvane
