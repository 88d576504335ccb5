// The `tones` subcommand: lists every two-tone and long-tone page heard in
// recordings (any file `korvane scan` reads), one line per page, then, after
// a blank line, a tone file section for each distinct page, ready for
// tones.cfg. Each file read to its end gets a summary line on standard
// error (see summary_line); a file that could not be used gets its error
// there instead, one line, and the pages found before a read error are still
// listed. The exit status is 2 when any file could not be used, else 0.
#pragma once

#include <filesystem>
#include <iostream>
#include <vector>

#include "detect/audio_file.hpp"

namespace CLI {
class App;
}

namespace korvane {

struct TonesRequest {
  AudioChannel channel = AudioChannel::mono;
  std::vector<std::filesystem::path> files;
};

int run_tones(const TonesRequest& request, std::ostream& out, std::ostream& err);

// Adds `tones` to `app`. When the parsed command line selects it, it runs
// during parsing and `exit_status` receives its exit status.
void add_tones_command(CLI::App& app, int& exit_status, std::ostream& out = std::cout,
                       std::ostream& err = std::cerr);

}  // namespace korvane
