// The four audio errors that end the program, with the texts an operator
// sees: three lines in the error window, or one printed line without a
// display.
#pragma once

#include <array>
#include <string>

namespace korvane {

enum class AudioErrorKind { no_input, no_output, device_access, stream };

inline constexpr const char* AUDIO_ERROR_TITLE = "Audio Device Error";

std::array<std::string, 3> audio_error_window_lines(AudioErrorKind kind);
std::string audio_error_printed_line(AudioErrorKind kind);

}  // namespace korvane
