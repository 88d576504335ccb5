// An audio system whose input is a recording, for a test page without a
// radio: each record stream hears the file from its start (11025 Hz, one
// channel, the same on both channels of a two-channel stream) and silence
// after its end; what is played back goes nowhere. It has one device,
// "recording", for input and output, and no capture stream.
#pragma once

#include <filesystem>
#include <memory>

#include "detect/audio_system.hpp"

namespace korvane {

// Fails with Failure when `file` cannot be read as audio.
std::unique_ptr<AudioSystem> make_recorded_audio_system(const std::filesystem::path& file);

}  // namespace korvane
