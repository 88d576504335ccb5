/*
 * Runs the scan subcommand. add_scan_command registers the options and, from the subcommand's
 * callback, builds a ScanRequest and calls run_scan. run_scan layers the settings (defaults, then
 * config.cfg, then the command line) and loads the tone file once. It then scans each file through
 * scan_one_file, which opens the file on the chosen channel and sends scan_audio's detections to
 * standard output and its blocks to the verbose log and the progress line. Each step that can fail
 * runs inside reported, which turns the failure into one line on standard error.
 */
#include "detect/scan_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/config.hpp"
#include "core/config_table.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"
#include "core/settings_file.hpp"
#include "core/text_lines.hpp"
#include "detect/offline_scan.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

namespace {

// Progress is shown only for files whose stated length exceeds this many seconds of audio, and
// then only when standard error is a terminal.
constexpr double PROGRESS_FROM_SECONDS = 600;

struct AudioSettings {
  ScanSettings scan;
  AudioChannel channel = AudioChannel::mono;
};

// The squelch level as the program applies audio_threshold at start-up.
double squelch_level(double stored) { return raised_threshold(rounded_threshold(stored)); }

// The keys that decide what the detection loop hears, with the rules the
// program applies at start-up.
void apply_config(const std::filesystem::path& path, AudioSettings& settings) {
  // The dialect reads a missing file as empty; here that would silently scan
  // with the wrong settings.
  if (!std::filesystem::is_regular_file(path)) throw Failure("no such file");
  const SettingsFile config = SettingsFile::read(path);
  // The section must exist even when none of its keys are set; a config without it is refused
  // rather than scanned with the defaults.
  if (!config.has_section("Section1")) throw Failure("no section Section1");
  // A missing or unreadable key keeps the scan's default.
  if (const auto stored = config.find_real("Section1", "audio_threshold")) {
    settings.scan.audio_threshold = squelch_level(*stored);
  }
  if (const auto offset = config.find_real("Section1", "tone_offset")) settings.scan.tone_offset = *offset;
  if (const auto channel = config.find_text("Section1", "audio_channel"))
    settings.channel = audio_channel_named(*channel);
  if (const auto name = config.find_text(KORVANE_SECTION, "detector")) {
    // A detector name that detector_named does not know falls back to the standard detector
    // instead of failing.
    settings.scan.detector = detector_named(*name).value_or(DetectorKind::standard);
  }
}

// This runs after apply_config, so each option given on the command line overrides the config, and
// the threshold goes through the same squelch_level as a stored one. rearm_seconds has no config
// key and is always taken from the request: 30 unless --rearm was given.
void apply_command_line(const ScanRequest& request, AudioSettings& settings) {
  if (request.channel) settings.channel = *request.channel;
  if (request.audio_threshold) settings.scan.audio_threshold = squelch_level(*request.audio_threshold);
  if (request.tone_offset) settings.scan.tone_offset = *request.tone_offset;
  if (request.detector) settings.scan.detector = *request.detector;
  settings.scan.rearm_seconds = request.rearm_seconds;
}

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string seconds_text(double seconds) { return fixed(seconds, 3); }

// "12.4 s", "1 min 0.0 s", "2 h 5 min 3.2 s": rounded to tenths before it is
// split, so 59.96 s reads "1 min 0.0 s", never "60.0 s". In doubles, since a
// file's header may claim any length.
std::string audio_length_text(double seconds) {
  // Example: 3725.2 s gives 37252 tenths, 62 minutes and 1 hour. 37252 - 62 * 600 leaves 52
  // tenths, which is 5.2 s, and 62 - 60 leaves 2 min, so the text is "1 h 2 min 5.2 s". At exactly
  // 3600 s the text is "1 h 0 min 0.0 s", because the whole-minute count, 60, is above zero.
  const double tenths = std::round(std::max(seconds, 0.0) * 10);
  const double minutes = std::floor(tenths / 600);
  const double hours = std::floor(minutes / 60);
  std::string text = fixed((tenths - minutes * 600) / 10, 1) + " s";
  if (minutes > 0) text = fixed(minutes - hours * 60, 0) + " min " + text;
  if (hours > 0) text = fixed(hours, 0) + " h " + text;
  return text;
}

std::string pages_text(const FileSummary& found) {
  // The parenthesis appears only for a nonzero incomplete count. scan_one_file never sets that
  // count, so `korvane scan` summaries show none.
  if (found.pages == 0) return "no pages";
  std::string text = std::to_string(found.pages) + (found.pages == 1 ? " page" : " pages");
  if (found.incomplete > 0) text += " (" + std::to_string(found.incomplete) + " incomplete)";
  return text;
}

// "{file}: {percent}%", rewritten in place. It ends with a line feed, also
// when the scan fails part-way, so the summary or message that follows gets
// a line of its own.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::string name, double total_seconds)
      : err_(err), name_(std::move(name)), total_seconds_(total_seconds) {}
  ~ProgressLine() {
    if (shown_ >= 0) err_ << '\n';
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(double seconds) {
    // The percent is truncated, not rounded, and capped at 100: 450 s of a 900 s file shows 50%,
    // and blocks past the stated length show 100%. Redrawing only on change limits the writes to
    // at most 101 per file.
    const int percent = static_cast<int>(100 * std::min(1.0, seconds / total_seconds_));
    if (percent == shown_) return;
    shown_ = percent;
    err_ << '\r' << name_ << ": " << percent << '%' << std::flush;
  }
  // A last part shorter than a block is never scanned.
  void finish() { update(total_seconds_); }

 private:
  std::ostream& err_;
  std::string name_;
  double total_seconds_;
  int shown_ = -1;
};

// `line_start` goes before every detection line: the file's name and a tab
// when several files are scanned, as grep does, else nothing. The progress
// line has ended when this returns or throws.
FileSummary scan_one_file(const std::filesystem::path& path, const std::string& line_start,
                          const ToneSnapshot& tones, const AudioSettings& settings, bool verbose,
                          const ScanStreams& streams) {
  // Both opening and scan_audio may throw. The caller's reported catches either failure, and
  // unwinding destroys progress first, so its line ends before the error message is written.
  AudioFileBlocks audio(path, settings.channel);
  FileSummary found{.audio_seconds = audio.duration_seconds()};
  std::optional<ProgressLine> progress;
  if (streams.err_is_terminal && audio.duration_seconds() > PROGRESS_FROM_SECONDS) {
    progress.emplace(streams.err, shown_file_name(path), audio.duration_seconds());
  }
  ScanReport report;
  // The callbacks capture found, streams and progress by reference; report itself lives only until
  // this function returns.
  report.detected = [&](const ScanDetection& detection) {
    ++found.pages;
    streams.out << line_start << seconds_text(detection.seconds) << '\t' << detection.name << '\t'
                << detection.description << '\n';
  };
  if (verbose || progress) {
    report.block = [&](const ScanBlock& block) {
      if (verbose) {
        streams.err << seconds_text(block.seconds) << '\t' << block.level << '\t'
                    << (block.hz ? format_real(*block.hz) : "silence") << '\n';
      }
      if (progress) progress->update(block.seconds);
    };
  }
  scan_audio(audio, tones, settings.scan, report);
  if (progress) progress->finish();
  // Standard output is flushed here so a file's detections are written before run_scan prints its
  // summary on standard error.
  streams.out << std::flush;
  return found;
}

// Runs `step` and reports its failure as one line naming `subject`.
template <class Step>
bool reported(const ScanStreams& streams, const std::filesystem::path& subject, Step step) {
  try {
    step();
    return true;
  } catch (const std::exception& failure) {
    // Standard output is flushed first so detections printed before the failure come before the
    // error line.
    streams.out << std::flush;
    streams.err << "korvane scan: " << shown_file_name(subject) << ": " << failure.what() << std::endl;
    return false;
  }
}

}  // namespace

std::string summary_line(std::string_view command, const std::filesystem::path& file, const FileSummary& found,
                         std::chrono::steady_clock::duration took) {
  const double took_seconds = std::chrono::duration<double>(took).count();
  return std::string(command) + ": " + shown_file_name(file) + ": " + pages_text(found) + " in " +
         audio_length_text(found.audio_seconds) + " of audio (took " + fixed(took_seconds, 2) + " s)";
}

std::string shown_file_name(const std::filesystem::path& file) {
  const std::string name = file.string();
  // A name holding any character that is_control accepts is quoted as a whole by quoted_text; any
  // other name is shown as it stands.
  return std::none_of(name.begin(), name.end(), is_control) ? name : quoted_text(name);
}

int run_scan(const ScanRequest& request, const ScanStreams& streams) {
  AudioSettings settings;
  // A config or tone file that cannot be used stops the run with status 2 before any audio file is
  // opened.
  if (!request.config_file.empty() &&
      !reported(streams, request.config_file, [&] { apply_config(request.config_file, settings); })) {
    return 2;
  }
  apply_command_line(request, settings);
  // Loaded and refused exactly as the running program would; its warnings
  // read as the program logs them without a display.
  const ToneFileReport tone_file_report{[&](std::string_view title, std::string_view text) {
    streams.err << title << " - " << text << '\n';
  }, {}};
  ToneSnapshot tones;
  if (!reported(streams, request.tones_file, [&] {
        tones = build_tone_snapshot(load_tone_file(request.tones_file, tone_file_report));
      })) {
    return 2;
  }
  int status = 0;
  for (const std::filesystem::path& file : request.files) {
    // With one file, detection lines carry no file name; with several, each line starts with the
    // path as given and a tab.
    const std::string line_start = request.files.size() > 1 ? file.string() + '\t' : std::string();
    const auto started = std::chrono::steady_clock::now();
    FileSummary found;
    const bool scanned = reported(streams, file, [&] {
      found = scan_one_file(file, line_start, tones, settings, request.verbose, streams);
    });
    // A failed file has already had its error line from reported, so it gets no summary. The loop
    // goes on, and the final status becomes 2.
    if (scanned) {
      streams.err << summary_line("korvane scan", file, found, std::chrono::steady_clock::now() - started) << std::endl;
    } else {
      status = 2;
    }
  }
  return status;
}

void add_scan_command(CLI::App& app, int& exit_status, std::ostream& out, std::ostream& err) {
  struct CommandLine {
    ScanRequest request;
    std::string channel;
    double audio_threshold = 1;
    double tone_offset = 0;
    std::string detector;
  };
  // CLI11 writes the parsed values into this shared object while parsing, and the callback keeps
  // it alive after add_scan_command returns.
  auto line = std::make_shared<CommandLine>();
  CLI::App* scan = app.add_subcommand("scan", "Find tone pages in recorded audio files");
  scan->add_option("--tones", line->request.tones_file, "tone file")->capture_default_str();
  scan->add_option("--config", line->request.config_file,
                   "config.cfg to take audio_threshold, tone_offset, audio_channel and detector from");
  auto* channel = scan->add_option("--channel", line->channel, "channel to listen to (default mono)")
                      ->check(CLI::IsMember({"left", "right", "mono"}));
  auto* threshold = scan->add_option("--threshold", line->audio_threshold,
                                     "squelch level: blocks above it are analysed (default 1)")
                        ->check(CLI::NonNegativeNumber);
  auto* offset = scan->add_option("--tone-offset", line->tone_offset, "estimates are scaled by 1 + this");
  auto* detector = scan->add_option("--detector", line->detector,
                                    "standard (the loudest frequency) or sensitive (the tone sets' own frequencies "
                                    "against the noise; for weak channels)")
                       ->check(CLI::IsMember({std::string(STANDARD_DETECTOR), std::string(SENSITIVE_DETECTOR)}));
  scan->add_option("--rearm", line->request.rearm_seconds, "seconds of audio before a matched tone set is armed again")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  scan->add_flag("--verbose", line->request.verbose, "print every block's level and estimate on stderr");
  scan->add_option("files", line->request.files, "audio files")->required();
  scan->callback([line, channel, threshold, offset, detector, &exit_status, &out, &err] {
    ScanRequest request = line->request;
    // count() tells a given option from one left at its default. Only given options fill the
    // request's optionals, so otherwise the config.cfg values stand.
    if (channel->count() > 0) request.channel = audio_channel_named(line->channel);
    if (threshold->count() > 0) request.audio_threshold = line->audio_threshold;
    if (offset->count() > 0) request.tone_offset = line->tone_offset;
    if (detector->count() > 0) request.detector = detector_named(line->detector);
    // Progress is allowed only when err is std::cerr itself and standard error is a terminal, so
    // output captured in another stream or redirected to a file gets no carriage-return lines.
    exit_status = run_scan(request, {out, err, &err == &std::cerr && isatty(STDERR_FILENO) == 1});
  });
}

}  // namespace korvane
