// Command line only: the monitor by default, `korvane scan` for recordings.
#include <CLI/CLI.hpp>

#include "app/startup.hpp"
#include "detect/scan_command.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Korvane: unattended tone-paging monitor"};
  app.require_subcommand(0, 1);
  int scan_status = 0;
  korvane::add_scan_command(app, scan_status);
  CLI11_PARSE(app, argc, argv);
  if (app.got_subcommand("scan")) return scan_status;
  return korvane::run_korvane(argv[0]);
}
