// Wall-clock time and the text forms the program writes it in.
#pragma once

#include <string>

namespace korvane {

// Seconds since the epoch, with a fraction.
double now_seconds();

// Local time as strftime would lay it out with `pattern`.
std::string local_time_text(double epoch_seconds, const char* pattern);

// "%H:%M:%S on %m/%d/%y", the form of times in log, status and e-mail texts.
std::string display_time(double epoch_seconds);
std::string display_time_now();

}  // namespace korvane
