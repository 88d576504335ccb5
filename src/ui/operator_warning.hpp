// Operator warnings: problems the operator should fix but that never stop the
// program (a tone file with a repeated section, two tone sets sharing a
// Description). For now every warning is the log line "{title} - {text}";
// the on-screen error box, shown instead when a display is available, comes
// with the GUI.
#pragma once

#include <string_view>

namespace korvane {

class Logger;

void warn_operator(Logger& log, std::string_view title, std::string_view text);

}  // namespace korvane
