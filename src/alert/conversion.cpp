/*
 * Gives a recording's WAV file its MP3 and AMR siblings, copies them for adopted pages and deletes
 * the WAV file, logging each failure instead of throwing it. convert_recording forms the sibling
 * paths, runs ffmpeg for the MP3 file unless it was made while recording, then hands AMR making
 * and `after_amr` to an AmrInProgress, which runs them on a task or, failing that, on the calling
 * thread. Mp3WhileRecording keeps an optional Mp3Encoder fed by add(); any failure goes through
 * give_up(), which drops the encoder and zeroes kbps_, so later restart() calls start nothing and
 * ffmpeg makes the file.
 */
#include "alert/conversion.hpp"

#include <sys/types.h>

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/quoted_text.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

constexpr mode_t MP3_FILE_MODE = 0644;

// The path is taken by value, so the caller's is untouched: "calls/rec.wav" with ".mp3" gives
// "calls/rec.mp3".
std::filesystem::path with_extension(std::filesystem::path path, const char* extension) {
  return path.replace_extension(extension);
}

// Debian's encoder has no AMR-NB encoder and leaves no file behind. A file
// that exists (from an earlier run, or written meanwhile) is kept, as "-n"
// keeps it.
void encode_missing_amr(Logger& log, const AmrEncoderFunction& encode, const std::filesystem::path& wav,
                        const std::filesystem::path& amr) {
  try {
    // A false result means a file was already at `amr` (ffmpeg's, or an earlier one), so only an
    // actual encoding is logged.
    if (encode(wav, amr)) {
      log.line("ffmpeg wrote no AMR file - encoded " + amr.string() + " with libopencore-amrnb");
    }
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
  }
}

void copy_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces a copy left by an earlier attempt, then gives it the source's modification time.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}

// The MP3 run, waited for, unless the file was made while recording. False
// when the encoder could not start.
bool convert_mp3(Logger& log, const Encoder& encoder, const std::filesystem::path& wav, const EncodedFiles& files,
                 std::string_view description, Mp3Source source) {
  if (source == Mp3Source::ffmpeg) {
    try {
      // "-n" stops ffmpeg from writing over an existing file; only a thrown exception counts as
      // failure here, so any exit status still reaches the "done" line.
      run_and_wait({"ffmpeg", "-n", "-i", wav.string(), "-b:a", encoder.mp3_bitrate, files.mp3.string()});
    } catch (const std::exception& failure) {
      log.line(exception_details(failure));
      return false;
    }
  }
  log.line("done converting to MP3 " + std::string(description) + " " + display_time_now());
  return true;
}

void convert_amr(Logger& log, const Encoder& encoder, const std::filesystem::path& wav, const EncodedFiles& files,
                 std::string_view description) {
  if (encoder.ffmpeg_encodes_amr) {
    try {
      run_and_wait({"ffmpeg", "-n", "-i", wav.string(), "-ac", "1", "-ar", "8000", "-ab", "10.2k", files.amr.string()});
    } catch (const std::exception&) {
      log.line("AMR creation failed - check ffmpeg build");
      return;
    }
  }
  // Runs even after ffmpeg's own AMR run, since that run may have left no file; the encoder
  // declines when a file exists.
  encode_missing_amr(log, encoder.own_amr_encoder, wav, files.amr);
  log.line("done converting to AMR " + std::string(description) + " " + display_time_now());
}

}  // namespace

AmrInProgress::AmrInProgress(Logger& log, const std::function<void()>& make) {
  try {
    making_.spawn(log, make);
  } catch (const std::system_error&) {
    // Runs `make` on the calling thread; it catches everything itself, so nothing escapes the
    // constructor.
    make();  // no thread to be had: the MP3 e-mails wait, as they did before
  }
}

EncodedFiles encoded_files(const std::filesystem::path& wav) {
  return {with_extension(wav, ".mp3"), with_extension(wav, ".amr")};
}

Mp3WhileRecording::Mp3WhileRecording(Logger& log, const Encoder& encoder, std::filesystem::path mp3)
    : log_(log), mp3_(std::move(mp3)) {
  // kbps_ stays 0, so restart() never creates an encoder and finish() returns false.
  if (!encoder.ffmpeg_found) return;  // no MP3 file is made without it
  const std::optional<int> kbps = mp3_bitrate_kbps(encoder.mp3_bitrate);
  if (!kbps) {
    give_up("mp3_bitrate " + quoted_text(encoder.mp3_bitrate) + " is not a whole number of kbit/s");
    return;
  }
  kbps_ = *kbps;
  restart();
}

void Mp3WhileRecording::add(std::span<const std::int16_t> samples) {
  if (!encoding_) return;
  try {
    encoding_->add(samples);
  } catch (const std::exception& failure) {
    give_up(failure.what());
  }
}

void Mp3WhileRecording::restart() {
  // Zero both before any encoder was made and after give_up(), which keeps a failed encoder from
  // being retried.
  if (kbps_ == 0) return;
  try {
    // emplace destroys any current encoder first, dropping the samples it held.
    encoding_.emplace(kbps_);
  } catch (const std::exception& failure) {
    give_up(failure.what());
  }
}

bool Mp3WhileRecording::finish() {
  if (!encoding_) return false;
  try {
    const std::string bytes = encoding_->finish();
    encoding_.reset();
    // Returns true also when a file of that name was already there, since ffmpeg is not needed
    // then.
    create_file_once(mp3_, bytes, MP3_FILE_MODE);  // one there already is kept, as ffmpeg's "-n" keeps it
    return true;
  } catch (const std::exception& failure) {
    give_up(failure.what());
    return false;
  }
}

// Once for the recording: it is ffmpeg's from here on.
void Mp3WhileRecording::give_up(const std::string& reason) {
  encoding_.reset();
  kbps_ = 0;
  log_.line(reason + " - ffmpeg makes the MP3 file from the WAV file");
}

AmrInProgress convert_recording(Logger& log, const Encoder& encoder, const std::filesystem::path& wav,
                                std::string_view description, std::function<void()> after_amr, Mp3Source mp3) {
  const EncodedFiles files = encoded_files(wav);
  // Without ffmpeg convert_mp3 is not called; an MP3 run that could not start also rules out the
  // AMR run.
  const bool amr_wanted = encoder.ffmpeg_found && convert_mp3(log, encoder, wav, files, description, mp3);
  // Nothing to run: an AmrInProgress with no task is returned.
  if (!amr_wanted && !after_amr) return {};
  // Everything but `log` is captured by value because the task outlives this call; `description`
  // becomes a std::string as the view could dangle.
  return AmrInProgress(log, [&log, encoder, wav, files, description = std::string(description), amr_wanted,
                             after_amr = std::move(after_amr)] {
    try {
      if (amr_wanted) convert_amr(log, encoder, wav, files, description);
      if (after_amr) after_amr();
    } catch (...) {
      log.line(current_exception_details());
    }
  });
}

void copy_mp3_for_adopted(Logger& log, const EncodedFiles& recording, const std::vector<EncodedFiles>& adopted) {
  // Without adopted pages, even the opening log line is skipped.
  if (adopted.empty()) return;
  log.line("going to try to copy files now");
  for (const EncodedFiles& entry : adopted) {
    try {
      copy_keeping_time(recording.mp3, entry.mp3);
    } catch (const std::exception& failure) {
      log.line(exception_details(failure));
    }
  }
}

void copy_amr_for_adopted(Logger& log, const EncodedFiles& recording, const std::vector<EncodedFiles>& adopted) {
  for (const EncodedFiles& entry : adopted) {
    try {
      copy_keeping_time(recording.amr, entry.amr);
    } catch (const std::exception&) {
      log.line("could not copy AMR - not found");
    }
  }
}

void delete_wav(Logger& log, const std::filesystem::path& wav) {
  try {
    // A missing file makes remove return false rather than throw, so it is not logged.
    std::filesystem::remove(wav);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
  }
}

}  // namespace korvane
