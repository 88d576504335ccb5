// The audio steps that act on the whole program: device selection at
// start-up, opening the capture stream, and the device switches the GUI
// calls. Each audio error ends the program through shut_down().
#pragma once

#include <string_view>

#include "detect/audio_errors.hpp"

namespace korvane {

struct Program;

// Shows the error (printed without a display) and ends the program.
[[noreturn]] void end_with_audio_error(Program& program, AudioErrorKind kind);

// Lists the devices, fills the device tables and chooses the devices, or
// ends the program with the matching audio error.
void select_audio_devices(Program& program);

// Opens the capture stream on the current input device, or ends the program
// with the stream error.
void start_audio_stream(Program& program);

// After the input was lost: closes the capture stream and the audio system,
// lists the devices afresh and opens the stream again on the input device
// in use, found by its name (a sound card plugged in again may come back
// under another number); when that name is gone, on the device that the
// start-up's choice makes of the new list. The device tables stay as they
// are. Fails with AudioError.
void reopen_audio_input(Program& program);

// Remote functions: switch to the device of that name (an unknown name
// changes nothing), save, and reopen the capture stream. A failed save is
// raised before the stream is touched.
void update_audio_input_device(Program& program, std::string_view value);
void update_audio_output_device(Program& program, std::string_view value);

}  // namespace korvane
