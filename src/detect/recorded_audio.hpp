// An audio system whose input is a recording, for a test page without a
// radio: the input plays the file from its start at the pace it was
// recorded (as 11025 Hz audio, the same on both channels of a two-channel
// input), then silence; what is played back goes nowhere. It has one device,
// "recording", for input and output.
#pragma once

#include <filesystem>
#include <memory>

#include "detect/audio_system.hpp"

namespace korvane {

// Fails with Failure when `file` cannot be read as audio.
std::unique_ptr<AudioSystem> make_recorded_audio_system(const std::filesystem::path& file);

}  // namespace korvane
