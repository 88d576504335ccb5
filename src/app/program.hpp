// The program's shared state: one Program for the run, passed by reference
// within app/ only. Each member that tasks share owns its lock (or is a
// single atomic value); the modules below get the members they use, or a
// context struct of references declared in their own folder, filled here.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "alert/alert_list.hpp"
#include "alert/alert_redundancy.hpp"
#include "alert/alert_task.hpp"
#include "alert/recent_pages.hpp"
#include "alert/recording.hpp"
#include "alert/unknown_pages_heard.hpp"
#include "core/config.hpp"
#include "core/credentials.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/operator_screen.hpp"
#include "core/service_notifier.hpp"
#include "core/tasks.hpp"
#include "desktop/desktop.hpp"
#include "detect/audio_system.hpp"
#include "detect/capture.hpp"
#include "detect/detection_loop.hpp"
#include "detect/devices.hpp"
#include "detect/tone_arming.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/outbox.hpp"
#include "notify/paging_service.hpp"
#include "redundancy/redundancy_settings.hpp"
#include "tones/tone_tables.hpp"
#include "ui/gui_server.hpp"

namespace korvane {

struct Program;

// The outbox's retries go through the program's channels and settings.
OutboxHooks outbox_hooks(Program& program);

struct Program {
  Program(Logger& logger, std::unique_ptr<AudioSystem> audio_system)
      : log(logger), audio(std::move(audio_system)), capture(*audio, timeline) {}

  Logger& log;
  std::string version;
  ServiceEndpoint service;  // chosen from the version at start-up
  bool ffmpeg = false;
  bool ffmpeg_amr = false;  // the encoder also writes AMR-NB
  Metrics metrics;  // what /metrics shows; counted from the start

  SharedSettings settings;
  std::optional<CredentialVault> vault;  // opened with config.cfg

  std::unique_ptr<AudioSystem> audio;
  DeviceTables devices;  // filled once at start-up
  std::atomic<int> input_device{0};
  std::atomic<int> output_device{0};
  CaptureTimeline timeline{RATE, CHUNK};  // what the capture heard, for the loop and every recording
  Capture capture;

  ToneTables tones;
  ToneArming arming;  // which tone sets of the snapshot in force are armed
  AlertList alerts;
  PlaybackToken playback;
  RedundancySettings redundancy_settings;  // from redundant.cfg; read-only once start-up is done
  AlertRedundancy redundancy;              // an instance without redundant.cfg: primary, nothing tracked
  RecentPages recent_pages;                // since start, for the status page
  UnknownPagesHeard unknown_pages;         // the last pages heard that no tone set has
  Outbox outbox{log, metrics, OUTBOX_FOLDER, outbox_hooks(*this)};  // its task starts with the run
  AlertContext alert_context{
      .log = log,
      .settings = settings,
      .tones = tones,
      .arming = arming,
      .alerts = alerts,
      .audio = *audio,
      .timeline = timeline,
      .output_device = output_device,
      .playback = playback,
      .service = service,
      .ffmpeg = ffmpeg,
      .ffmpeg_amr = ffmpeg_amr,
      .redundancy = redundancy,
      .metrics = metrics,
      .recent = recent_pages,
      .start_task = [this](std::function<void()> work) { spawn(this->log, std::move(work)); },
      .start_rearm = [this](std::function<void()> work) { spawn(this->log, std::move(work)); },
      .outbox = &outbox,
  };

  std::unique_ptr<MqttStation> mqtt;  // started once the settings and tone sets are read

  LiveReadings readings;
  ServiceNotifier service_manager;

  std::filesystem::path executable;  // where the installed pages are found
  std::unique_ptr<Desktop> desktop;  // none: no display
  std::unique_ptr<GuiServer> gui;    // none without a display unless asked for
  std::unique_ptr<OperatorScreen> screen;
};

// write_config on ./config.cfg with the program's credential key.
void save_settings(Program& program);

// What a reload of ./tones.cfg works on.
ToneReload tone_reload(Program& program);

// The detection loop wired to this program: its tone refresh and alert
// tasks.
LoopContext loop_context(Program& program);

}  // namespace korvane
