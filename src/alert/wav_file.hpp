// The recording's WAV file: what an alert task keeps of its audio, in the
// form the capture delivers it (one channel, 16-bit, 11025 Hz). Encoding it
// to MP3 and AMR lives in conversion.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace korvane {

// Writes `samples` to `path` as a PCM WAV file, 16-bit, one channel,
// 11025 Hz, replacing a file of that name; no samples give a valid empty
// WAV file. Fails with a Failure naming the path and the reason (a folder
// that does not exist or cannot be written, a full disk).
void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples);

}  // namespace korvane
