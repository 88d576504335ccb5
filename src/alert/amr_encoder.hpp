// The AMR file made by Korvane itself, for the encoder builds (Debian's
// among them) that cannot write AMR-NB: narrow-band AMR at 10.2 kbit/s,
// 8000 Hz mono, in the "#!AMR\n" storage format that phones and mail
// clients play. When to fall back on it is conversion.hpp's concern.
#pragma once

#include <filesystem>
#include <functional>

namespace korvane {

// Reads the sound file `wav` (any rate and channel count libsndfile reads;
// channels are averaged), resamples it to 8000 Hz and writes it to `amr`
// as AMR-NB frames of 20 ms (mode 10.2 kbit/s), the last one padded with
// silence; a file without audio gives the header alone. The file appears
// complete or not at all, and is never written over: returns false, leaving
// it unchanged, when something exists at `amr` already. Fails with a
// Failure naming the file and the reason.
bool encode_amr(const std::filesystem::path& wav, const std::filesystem::path& amr);

// encode_amr() where it is to be called; a test puts a stand-in here.
using AmrEncoderFunction = std::function<bool(const std::filesystem::path& wav, const std::filesystem::path& amr)>;

}  // namespace korvane
