/*
 * Writes a warning as one log line, the title and the text joined by " - ".
 */
#include "ui/operator_warning.hpp"

#include <string>

#include "core/log.hpp"

namespace korvane {

void warn_operator(Logger& log, std::string_view title, std::string_view text) {
  std::string line(title);
  line += " - ";
  line += text;
  log.line(line);
}

}  // namespace korvane
