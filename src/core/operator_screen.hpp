// The operator's screen as the modules below the operator interface see it:
// status lines ("Engine 5 Text Group Email Sent at ...") for the GUI pages,
// and warnings for the error box. The interface attaches its screen to the
// Logger that every module already holds; until it does, and on a machine
// without a display, status lines reach nobody and a warning is the log line
// "{title} - {text}". Senders never learn whether a page is open.
#pragma once

#include <string_view>

namespace korvane {

class Logger;

class OperatorScreen {
 public:
  virtual ~OperatorScreen() = default;
  // Hands `text` to every connected page without waiting for them.
  virtual void show_status_line(std::string_view text) = 0;
  // Shows the error box; false when there is no display to show it on.
  virtual bool show_warning(std::string_view title, std::string_view text) = 0;
};

void write_status_line(Logger& log, std::string_view text);

// A problem the operator should fix that never stops the program (a tone
// file with a repeated section, two tone sets sharing a Description). Without
// a display the log line is "{title}{separator}{text}".
void warn_operator(Logger& log, std::string_view title, std::string_view text, std::string_view separator = " - ");

}  // namespace korvane
