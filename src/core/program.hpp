// The program's shared state: one Program for the run, passed by reference.
// Each member that tasks share owns its lock (or is a single atomic value);
// functions take only the members they need.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "alert/alert_list.hpp"
#include "core/config.hpp"
#include "core/credentials.hpp"
#include "core/log.hpp"
#include "detect/audio_system.hpp"
#include "detect/capture.hpp"
#include "detect/devices.hpp"
#include "detect/templates.hpp"
#include "notify/paging_service.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

struct Program {
  Program(Logger& log, std::unique_ptr<AudioSystem> audio_system)
      : log(log), audio(std::move(audio_system)), capture(*audio) {}

  Logger& log;
  std::string version;
  ServiceEndpoint service;  // chosen from the version at start-up
  bool display_available = false;
  bool ffmpeg = false;

  SharedSettings settings;
  std::optional<CredentialVault> vault;  // opened with config.cfg

  std::unique_ptr<AudioSystem> audio;
  DeviceTables devices;  // filled once at start-up
  std::atomic<int> input_device{0};
  std::atomic<int> output_device{0};
  Capture capture;

  ToneTables tones;
  ToneTemplates templates;
  AlertList alerts;

  // Written by the detection loop, read by the GUI.
  std::atomic<double> freq{0};
  std::atomic<int> max_audio_level{0};
  std::atomic<double> squelch_level{0};
};

}  // namespace korvane

namespace korvane {

// write_config on ./config.cfg with the program's credential key.
void save_settings(Program& program);

// What a reload of ./tones.cfg works on.
ToneReload tone_reload(Program& program);

}  // namespace korvane
