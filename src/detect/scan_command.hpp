// The `scan` subcommand: finds tone pages in recorded audio files and prints
// one line per detection, "<seconds>\t<section name>\t<description>", on
// standard output; when several files are scanned each line starts with the
// file's name and a tab. Settings come from the defaults, then a config.cfg
// (--config), then the command line; the threshold is rounded and raised to 1
// as the program does with audio_threshold. The tone file is loaded and
// refused as the running program loads it, its warnings printed as the
// program logs them. Each file scanned to its end gets a summary line on
// standard error (shared with `korvane tones`); errors go there too, one line
// each, in place of the file's summary. The exit status is 2 when the tone
// file, the config file or any audio file could not be used, else 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/audio_file.hpp"
#include "detect/detector_kind.hpp"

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
  std::optional<DetectorKind> detector;
  double rearm_seconds = 30;
  bool verbose = false;  // every block's level and estimate on standard error
  std::vector<std::filesystem::path> files;
};

struct ScanStreams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // shows progress for files over ten minutes
};

// What an offline command found in one file read to its end.
struct FileSummary {
  std::size_t pages = 0;
  std::size_t incomplete = 0;  // of `pages`: cut by the recording or never finished
  double audio_seconds = 0;    // the whole recording
};

// The line `korvane scan` and `korvane tones` print on standard error once a
// file is done, so that an empty result reads as one:
// "korvane scan: recording.wav: 2 pages in 1 min 12.4 s of audio (took 0.21 s)",
// "... no pages in ...", "... 3 pages (1 incomplete) in ...". `took` is the
// wall time of the file's processing.
std::string summary_line(std::string_view command, const std::filesystem::path& file, const FileSummary& found,
                         std::chrono::steady_clock::duration took);

// A file's name on one line of output: quoted when it holds control characters.
std::string shown_file_name(const std::filesystem::path& file);

// Scans every file in turn, going on after a file that fails. Returns the
// exit status.
int run_scan(const ScanRequest& request, const ScanStreams& streams);

// Adds `scan` to `app`. When the parsed command line selects it, the scan
// runs during parsing and `exit_status` receives its exit status.
void add_scan_command(CLI::App& app, int& exit_status, std::ostream& out = std::cout,
                      std::ostream& err = std::cerr);

}  // namespace korvane
