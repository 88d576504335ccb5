// Audio conversion and files: turns an alert's WAV recording into the MP3
// and AMR files its notices carry (with the external encoder `ffmpeg`, and
// with Korvane's own AMR encoder where that build has none), gives every
// adopted page copies under its own name, and deletes the WAV file. The
// file names themselves are formed with the alert texts; when to copy or
// delete is the alert task's and the dispatch's concern.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Logger;

// What start-up found out about the encoder, and the MP3 bit rate setting
// (passed to it unchanged).
struct Encoder {
  bool ffmpeg_found = false;
  std::string mp3_bitrate;
  // It also encodes AMR-NB. Debian's does not: its AMR run would only fail,
  // half a second before the recording's own encoder writes the file.
  bool ffmpeg_encodes_amr = true;
};

// The MP3 and AMR files of one page.
struct EncodedFiles {
  std::filesystem::path mp3;
  std::filesystem::path amr;
};

// The siblings of a recording's WAV file: its extension swapped for ".mp3"
// and ".amr".
EncodedFiles encoded_files(const std::filesystem::path& wav);

// Only when the encoder was found: runs it for the MP3 file, then for the
// AMR file (8000 Hz mono, 10.2 kbit/s), each refusing to write over an
// existing file, and logs "done converting to MP3 {description} {time}" and
// "done converting to AMR {description} {time}" after each run that could be
// started, whatever its exit status. When the AMR run wrote no file, Korvane
// encodes it itself and logs that. When the encoder cannot be started for
// the MP3 file, the reason is logged and nothing else is tried; when only
// the AMR run cannot start, "AMR creation failed - check ffmpeg build". Never
// throws for a conversion that fails.
void convert_recording(Logger& log, const Encoder& encoder, const std::filesystem::path& wav,
                       std::string_view description);

// Copies the task's MP3 and AMR files to each adopted page's own files, in
// the order given, replacing files of those names and keeping the source's
// modification time. Logs "going to try to copy files now" first when there
// is any; a failed MP3 copy is logged with its reason, a failed AMR copy as
// "could not copy AMR - not found", and the copies go on.
void copy_for_adopted(Logger& log, const EncodedFiles& recording, const std::vector<EncodedFiles>& adopted);

// Deletes the WAV file when it exists; a failure is logged with its reason.
void delete_wav(Logger& log, const std::filesystem::path& wav);

}  // namespace korvane
