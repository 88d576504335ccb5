// The `scan` subcommand: finds tone pages in recorded audio files and prints
// one line per detection, "<seconds>\t<section name>\t<description>", on
// standard output; when several files are scanned each line starts with the
// file's name and a tab. Settings come from the defaults, then a config.cfg
// (--config), then the command line; the threshold is rounded and raised to 1
// as the program does with audio_threshold. The tone file is loaded and
// refused as the running program loads it, its warnings printed as the
// program logs them. Errors go to standard error, one line each; the exit
// status is 2 when the tone file, the config file or any audio file could not
// be used, else 0.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "detect/audio_file.hpp"

namespace CLI {
class App;
}

namespace korvane {

struct ScanRequest {
  std::filesystem::path tones_file = "tones.cfg";
  std::filesystem::path config_file;  // empty: none
  // Given on the command line; each wins over config.cfg.
  std::optional<AudioChannel> channel;
  std::optional<double> audio_threshold;  // as stored: rounded and raised when applied
  std::optional<double> tone_offset;
  double rearm_seconds = 30;
  bool verbose = false;  // every block's level and estimate on standard error
  std::vector<std::filesystem::path> files;
};

struct ScanStreams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // shows progress for files over ten minutes
};

// Scans every file in turn, going on after a file that fails. Returns the
// exit status.
int run_scan(const ScanRequest& request, const ScanStreams& streams);

// Adds `scan` to `app`. When the parsed command line selects it, the scan
// runs during parsing and `exit_status` receives its exit status.
void add_scan_command(CLI::App& app, int& exit_status, std::ostream& out = std::cout,
                      std::ostream& err = std::cerr);

}  // namespace korvane
