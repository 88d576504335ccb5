// The `page` subcommand: a test page without a radio. In the working
// directory, with its config.cfg and tones.cfg, it runs one alert for the
// tone set SECTION through the whole pipeline (prealert, alert command,
// e-mails, conversion, upload) and ends when its dispatch and the tasks it
// started have ended. The recorded audio comes from FILE when one is given
// (any format the scan reads), else from the configured input device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace korvane {

struct PageRequest {
  std::string section;
  std::optional<std::filesystem::path> audio;
};

// Returns the exit status: 0 when the alert ran, 2 when SECTION is not a
// loaded tone set or FILE cannot be read, as start-up's for its failures.
int run_page(std::string_view executable_path, const PageRequest& request);

// Adds `page` to `app`; when the parsed command line selects it, `request`
// holds what to run.
void add_page_command(CLI::App& app, PageRequest& request);

}  // namespace korvane
