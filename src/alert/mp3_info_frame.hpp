// The "Info" frame that opens a constant bit rate MP3 file: a silent frame
// carrying the number of frames and bytes, a seek table and the LAME
// extension with the encoder's delay and padding, from which decoders give
// back exactly the samples that were encoded and players tell the length.
// libmp3lame writes it only into a frame of the stream's own bit rate,
// which below 32 kbit/s at 11025 Hz is too small to hold it; so it is made
// here, in a frame of the smallest bit rate that holds it, as ffmpeg does.
// Only the one form Korvane encodes is served: MPEG-2.5 layer III, one
// channel, 11025 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The Info frame to put before `frames`, the encoded frames of a whole
// stream (`frame_count` of them), whose first `encoder_delay` and last
// `padding` samples the encoder added, named `encoder` (9 bytes at most:
// decoders trust the delay and padding of "LAME…" and ffmpeg's own). Fails with a Failure when `frames`
// does not open with a frame of that form or the delay or padding does not
// fit the extension's 12 bits.
std::string mp3_info_frame(std::string_view frames, std::uint32_t frame_count, int encoder_delay, int padding,
                           std::string_view encoder);

}  // namespace korvane
