/*
 * Sends status lines and warnings to the screen attached to the Logger, and writes warnings to the
 * log when no screen takes them.
 */
#include "core/operator_screen.hpp"

#include <string>

#include "core/log.hpp"

namespace korvane {

void write_status_line(Logger& log, std::string_view text) {
  if (OperatorScreen* screen = log.screen()) screen->show_status_line(text);
}

void warn_operator(Logger& log, std::string_view title, std::string_view text, std::string_view separator) {
  // No screen, or a screen reporting no display, falls through to the log line.
  if (OperatorScreen* screen = log.screen(); screen && screen->show_warning(title, text)) return;
  std::string line(title);
  line += separator;
  line += text;
  log.line(line);
}

}  // namespace korvane
