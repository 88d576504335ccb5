// Command line only: the monitor by default, `korvane scan` for recordings.
#include <CLI/CLI.hpp>

#include "core/startup.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Korvane: unattended tone-paging monitor"};
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  return korvane::run_korvane(argv[0]);
}
