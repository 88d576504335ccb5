// Audio conversion and files: gives an alert's recording the MP3 and AMR
// files its notices carry, gives every adopted page copies under its own
// name, and deletes the WAV file. The MP3 file is encoded while the
// recording goes on, so that it is there when the WAV file is; ffmpeg
// encodes it from the WAV file instead for a bit rate the built-in encoder
// does not serve, or when that encoder failed. The AMR file is made from
// the WAV file (by ffmpeg, or by Korvane's own AMR encoder where that build
// has none) on a thread of its own, so that the MP3 e-mails need not wait
// for it. The file names themselves are formed with the alert texts; when
// to copy or delete is the alert task's and the dispatch's concern.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alert/amr_encoder.hpp"
#include "alert/mp3_encoder.hpp"
#include "core/tasks.hpp"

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
  // Korvane's own, for the AMR files the encoder did not write.
  AmrEncoderFunction own_amr_encoder = encode_amr;
};

// The MP3 and AMR files of one page.
struct EncodedFiles {
  std::filesystem::path mp3;
  std::filesystem::path amr;
};

// The siblings of a recording's WAV file: its extension swapped for ".mp3"
// and ".amr".
EncodedFiles encoded_files(const std::filesystem::path& wav);

// The AMR file of a recording while it is made on a thread of its own.
// Whatever needs the file waits for it first; so does the destructor, so
// that no encoding outlives the alert that started it.
class AmrInProgress {
 public:
  AmrInProgress() = default;  // nothing is being made
  // Starts `make`, which must not throw, as a task of its own, or runs it
  // here when no task can be started.
  AmrInProgress(Logger& log, const std::function<void()>& make);
  AmrInProgress(const AmrInProgress&) = delete;
  AmrInProgress& operator=(const AmrInProgress&) = delete;
  ~AmrInProgress() { wait(); }

  // Returns once the file is made, or its making failed or was skipped.
  void wait() const { making_.wait(); }

 private:
  TaskGroup making_;
};

// The MP3 file of a recording, encoded as its audio arrives, when the
// encoder was found (without it no MP3 file is made) and the mp3_bitrate
// setting is one the built-in encoder serves. Otherwise, and once encoding
// has failed, the reason is logged once and ffmpeg is left to make the file
// from the WAV file. Never throws.
class Mp3WhileRecording {
 public:
  Mp3WhileRecording(Logger& log, const Encoder& encoder, std::filesystem::path mp3);

  // The recording's next samples, as they go into the WAV file.
  void add(std::span<const std::int16_t> samples);
  // The recording starts over: what was added is dropped.
  void restart();
  // The recording is complete and its WAV file written: the MP3 file is
  // written complete or not at all, never over a file of that name, which
  // is kept as it is. True when the MP3 file needs ffmpeg no more (made
  // here, or there already); false when ffmpeg is to make it.
  bool finish();

 private:
  void give_up(const std::string& reason);

  Logger& log_;
  std::filesystem::path mp3_;
  int kbps_ = 0;
  std::optional<Mp3Encoder> encoding_;  // none: ffmpeg makes the file
};

// Where the MP3 file of a recording comes from.
enum class Mp3Source { ffmpeg, made_while_recording };

// Only when the encoder was found: unless the MP3 file was made while
// recording, runs the encoder for it and waits for it; then makes the AMR
// file (8000 Hz mono, 10.2 kbit/s) on a thread of its own and returns at
// once. Each run refuses to write over an existing file; "done converting
// to MP3 {description} {time}" and "done converting to AMR {description}
// {time}" are logged after each run that could be started, whatever its
// exit status (and for an MP3 file made while recording). When the AMR run
// wrote no file (or is not run, as the encoder cannot write AMR), Korvane
// encodes it itself and logs that. When the encoder cannot be started for
// the MP3 file, the reason is logged and no AMR file is made; when only the
// AMR run cannot start, "AMR creation failed - check ffmpeg build".
// `after_amr` runs once the AMR file is made or was not, also without the
// encoder (the copies of adopted pages). Never throws for a conversion that
// fails.
AmrInProgress convert_recording(Logger& log, const Encoder& encoder, const std::filesystem::path& wav,
                                std::string_view description, std::function<void()> after_amr = {},
                                Mp3Source mp3 = Mp3Source::ffmpeg);

// Copies the task's MP3 file to each adopted page's own file, in the order
// given, replacing files of that name and keeping the source's modification
// time. Logs "going to try to copy files now" first when there is any; a
// failed copy is logged with its reason, and the copies go on.
void copy_mp3_for_adopted(Logger& log, const EncodedFiles& recording, const std::vector<EncodedFiles>& adopted);

// The same for the AMR file, once it is made; a failed copy is logged as
// "could not copy AMR - not found".
void copy_amr_for_adopted(Logger& log, const EncodedFiles& recording, const std::vector<EncodedFiles>& adopted);

// Deletes the WAV file when it exists; a failure is logged with its reason.
void delete_wav(Logger& log, const std::filesystem::path& wav);

}  // namespace korvane
