#include "app/shutdown.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/program.hpp"
#include "core/errors.hpp"

namespace korvane {

namespace {

template <class Step>
void skip_on_failure(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void shut_down(Program& program) {
  if (program.desktop) program.desktop->stop_tray();
  // A save that fails is the one failure worth a word: the operator's
  // latest changes did not reach config.cfg.
  try {
    save_settings(program);
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    program.log.line("settings could not be saved to config.cfg at exit");
  }
  // The broker hears "offline" from us rather than from the last will.
  skip_on_failure([&] { program.mqtt.reset(); });
  skip_on_failure([&] { program.capture.close_stream(); });
  skip_on_failure([&] { program.audio->close(); });
  std::cout.flush();
  std::fflush(nullptr);
  // Tasks still running end with the process; static destructors must not
  // run under them.
  std::_Exit(0);
}

}  // namespace korvane
