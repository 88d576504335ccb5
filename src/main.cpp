// Command line only: the monitor by default, `korvane scan` for recordings,
// `korvane tones` for the pages a recording holds, `korvane page` for a test
// page.
#include <CLI/CLI.hpp>

#include "app/about.hpp"
#include "app/page_command.hpp"
#include "app/startup.hpp"
#include "detect/scan_command.hpp"
#include "finder/tones_command.hpp"

int main(int argc, char** argv) {
  CLI::App app{
      "Korvane: unattended tone-paging monitor.\n"
      "Without a subcommand Korvane starts monitoring in the current directory, which holds its\n"
      "config.cfg and tones.cfg and receives ./logfiles and ./audio. Ctrl-C stops it."};
  app.set_version_flag("--version", [] { return korvane::about_text(); });
  // Zero or one subcommand: with none, the monitor runs.
  app.require_subcommand(0, 1);
  bool serve_gui = false;
  app.add_flag("--serve-gui", serve_gui,
               "Serve the GUI pages on a machine without a display (a headless station); the same as\n"
               "serve_gui = 1 in the [Korvane] section of config.cfg");
  // Each status is filled in by its subcommand's callback while CLI11_PARSE runs.
  int scan_status = 0;
  korvane::add_scan_command(app, scan_status);
  int tones_status = 0;
  korvane::add_tones_command(app, tones_status);
  korvane::PageRequest page;
  korvane::add_page_command(app, page);
  // On a parse error, --help or --version, CLI11_PARSE returns from main with its own exit code.
  CLI11_PARSE(app, argc, argv);
  if (app.got_subcommand("scan")) return scan_status;
  if (app.got_subcommand("tones")) return tones_status;
  // `page` only records its request during parsing and runs here afterwards.
  if (app.got_subcommand("page")) return korvane::run_page(argv[0], page);
  return korvane::run_korvane(argv[0], serve_gui);
}
