/*
 * Tests the scan command, which reads sound files block by block, runs the tone detector over
 * them, and prints one tab-separated line per detection on the output stream. It also writes one
 * summary or failure line per file on the error stream. The Scan fixture writes a tone file, fills
 * a ScanRequest and calls run_scan with string streams. run_command_line instead drives the same
 * command through the CLI subcommand that add_scan_command registers, so option parsing and
 * validation errors are exercised as well. The Signal helpers synthesise every sound file the
 * tests read.
 */
#include "detect/scan_command.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "detect/audio_file.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using test_support::Signal;
using test_support::write_sound_file;

// Tone1 needs 1.0 s of 600 Hz followed by 3.0 s of 800 Hz; Longtone1 needs 2 s of 2000 Hz. The
// colon in Longtone1's description comes out as an underscore in detection lines, as the first
// scan test expects.
const std::string TONES =
    "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\natonelength = 1.0\nbtonelength = 3.0\n"
    "[Longtone1]\ndescription = Station 4: Siren\nlongtone = 2000\nlongtonelength = 2\n";

// Tone1's page; it completes about 1 + 1.0 + 2.8 s into the signal.
Signal page_at(int rate, double lead_in = 1) {
  // The B tone runs 3.4 s, longer than the 3.0 s Tone1 asks for, so the match can complete inside
  // it. With the default lead-in the page lasts 1 + 1.0 + 3.4 + 1 = 6.4 s, which is the length the
  // summaries report.
  return Signal(rate).silence(lead_in).tone(600, 1.0).tone(800, 3.4).silence(1);
}

// status is what run_scan returned; out and err hold the text written to each stream, split into
// lines.
struct Result {
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// getline drops each newline, and a final newline adds no empty line. A carriage return is kept
// inside its line, so every progress update drawn with "\r" falls on a single line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// A detection line from a single-file scan starts with its time in seconds, so the text before the
// first tab parses as a number. Multi-file lines begin with the path instead and must not be
// passed here.
double seconds_of(const std::string& detection_line) { return std::stod(detection_line.substr(0, detection_line.find('\t'))); }

// The lines with the time a summary took, a measurement, shown as "…" once
// it has the right form; a wrong form stays and fails the comparison.
std::vector<std::string> times_left_open(std::vector<std::string> lines) {
  // Only the form "(took N.NN s)" at the end of a line matches: at least one whole digit and
  // exactly two decimals. A wrong form is left untouched and fails the comparison.
  static const std::regex took(R"( \(took \d+\.\d\d s\)$)");
  for (std::string& line : lines) line = std::regex_replace(line, took, " (took … s)");
  return lines;
}

// A summary line as times_left_open shows it; `found` is "2 pages in 8.9 s" or the like.
std::string summary(const std::filesystem::path& file, const std::string& found) {
  // For example, a.wav with "1 page in 6.4 s" gives "korvane scan: a.wav: 1 page in 6.4 s of audio
  // (took … s)".
  return "korvane scan: " + file.string() + ": " + found + " of audio (took … s)";
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from TONES; tests that need a different tone file overwrite or remove this
    // one.
    test_support::write_file(dir / "tones.cfg", TONES);
    request.tones_file = dir / "tones.cfg";
  }
  Result run(std::vector<std::filesystem::path> files) {
    // request persists across calls within a test, so each case must set every field it relies on
    // before calling run.
    request.files = std::move(files);
    std::ostringstream out, err;
    // terminal reaches run_scan here; when it is true, progress lines are written to the error
    // stream.
    const int status = run_scan(request, {out, err, terminal});
    return {status, lines_of(out.str()), lines_of(err.str())};
  }
  test_support::TempDir dir;
  ScanRequest request;
  bool terminal = false;  // standard error is a terminal: progress lines
};

TEST_F(Scan, PrintsOneLinePerDetectionWithTheEndOfTheMatchingBlock) {
  // The file is the 6.4 s page plus 2.5 s of 2000 Hz, 8.9 s in all, with noise over everything, so
  // both tone sets should be detected once each.
  write_sound_file(dir / "page.wav", {page_at(RATE).tone(2000, 2.5).noise(400)});
  const Result result = run({dir / "page.wav"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(times_left_open(result.err), std::vector<std::string>{summary(dir / "page.wav", "2 pages in 8.9 s")});
  ASSERT_EQ(result.out.size(), 2U);
  const std::regex form(R"((\d+\.\d{3})\t(Tone1\tEngine 1|Longtone1\tStation 4_ Siren))");
  for (const auto& line : result.out) EXPECT_TRUE(std::regex_match(line, form)) << line;
  const double page_end = seconds_of(result.out[0]);
  // Tone1 completes about 1 + 1.0 + 2.8 = 4.8 s in; the window allows for a report at the end of a
  // whole block.
  EXPECT_GT(page_end, 4.6);
  EXPECT_LT(page_end, 5.2);
  // Whole blocks of 2048 samples at 11025 Hz.
  const double blocks = page_end * RATE / CHUNK;
  // The reported time is the end of a block. For example, 26 blocks is 26 × 2048 / 11025 = 4.8297
  // s, printed as 4.830. That value times 11025 / 2048 gives 26.0008, well within 0.01 of a whole
  // number.
  EXPECT_NEAR(blocks, std::round(blocks), 0.01);
  // The long tone starts at 6.4 s and needs 10 slots of about 0.186 s.
  EXPECT_GT(seconds_of(result.out[1]), 6.4 + 1.6);
  EXPECT_LT(seconds_of(result.out[1]), 6.4 + 2.2);
}

TEST(ScanSummary, SaysWhatWasFoundInHowMuchAudioAndHowLongItTook) {
  using std::chrono::milliseconds;
  struct Case {
    const char* file;
    FileSummary found;
    milliseconds took;
    std::string line;
  };
  // The seconds are rounded to one decimal before being split into hours, minutes and seconds. The
  // time taken is printed with two decimals, so 214 ms shows as 0.21 and 9 ms as 0.01. A count of
  // one takes the singular, and zero reads "no pages". A name containing a newline is quoted, with
  // the newline escaped.
  const Case cases[] = {
      {"quiet.wav", {0, 0, 7.44}, milliseconds(0), "quiet.wav: no pages in 7.4 s of audio (took 0.00 s)"},
      {"one.wav", {1, 0, 12.06}, milliseconds(214), "one.wav: 1 page in 12.1 s of audio (took 0.21 s)"},
      // Rounded before it is split: never "60.0 s".
      {"a.flac", {2, 0, 59.96}, milliseconds(1500), "a.flac: 2 pages in 1 min 0.0 s of audio (took 1.50 s)"},
      {"a.flac", {2, 0, 72.4}, milliseconds(3), "a.flac: 2 pages in 1 min 12.4 s of audio (took 0.00 s)"},
      {"cut.wav", {1, 1, 3599.97}, milliseconds(9),
       "cut.wav: 1 page (1 incomplete) in 1 h 0 min 0.0 s of audio (took 0.01 s)"},
      {"day.wav", {40, 3, 86400 + 125.2}, milliseconds(61234),
       "day.wav: 40 pages (3 incomplete) in 24 h 2 min 5.2 s of audio (took 61.23 s)"},
      {"two\nlines.wav", {0, 0, 1}, milliseconds(0), "'two\\nlines.wav': no pages in 1.0 s of audio (took 0.00 s)"},
  };
  for (const Case& c : cases) {
    // The first argument is the prefix of the line, so the same formatter serves any command name.
    EXPECT_EQ(summary_line("korvane tones", c.file, c.found, c.took), std::string("korvane tones: ") + c.line);
  }
}

TEST_F(Scan, HearsThePageAtAnyRateOnTheChosenChannelWithoutShiftingIt) {
  write_sound_file(dir / "reference.wav", {page_at(RATE).noise(300)});
  // The page alone in a mono file at RATE gives the time that every resampled or channel-picked
  // copy below must reproduce to within 0.1 ms.
  const double reference = seconds_of(run({dir / "reference.wav"}).out.at(0));
  struct Case {
    int rate;
    AudioChannel channel;
    bool heard;
  };
  const Case cases[] = {
      {8000, AudioChannel::right, true},  {8000, AudioChannel::left, false},
      {22050, AudioChannel::mono, true},  {44100, AudioChannel::right, true},
      {44100, AudioChannel::left, false}, {48000, AudioChannel::mono, true},
  };
  for (const Case& c : cases) {
    const auto file = dir / ("stereo-" + std::to_string(c.rate) + ".wav");
    // The left channel holds 7.4 s of silence and noise, and the right holds the page. The two
    // channels use different noise seeds, so their hiss differs. Picking left must therefore hear
    // nothing, while right and mono both hear the page.
    write_sound_file(file, {Signal(c.rate).silence(7.4).noise(300, 1), page_at(c.rate).noise(300, 2)});
    request.channel = c.channel;
    const Result result = run({file});
    EXPECT_EQ(result.status, 0) << c.rate;
    ASSERT_EQ(result.out.size(), c.heard ? 1U : 0U) << c.rate << " Hz, channel " << int(c.channel);
    if (c.heard) {
      // Matching the reference to 0.1 ms at every rate shows that resampling adds no delay to the
      // detection time.
      EXPECT_NEAR(seconds_of(result.out[0]), reference, 0.0001) << c.rate << " Hz";
    }
  }
}

TEST_F(Scan, ResamplingKeepsEverySample) {
  // 20 samples more than 162 blocks: losing the converter's delay at either
  // end of the file would cost the last block.
  const double seconds = (162.0 * CHUNK + 20) / RATE;
  struct Case {
    int rate;
    int format;  // 16-bit files are converted as integers, others as floats
  };
  const Case cases[] = {
      {8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {22050, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
  };
  for (const Case& c : cases) {
    const auto file = dir / ("long-" + std::to_string(c.rate) + ".audio");
    write_sound_file(file, {Signal(c.rate).tone(1000, seconds)}, c.format);
    AudioFileBlocks audio(file, AudioChannel::mono);
    std::vector<std::int16_t> block(CHUNK);
    int blocks = 0;
    while (audio.next(block)) ++blocks;
    // Exactly 162 means no block was lost to converter delay and no partial block was returned,
    // whatever the rate or sample format.
    EXPECT_EQ(blocks, 162) << c.rate << " Hz";
  }
}

TEST_F(Scan, ClipsLikeASoundCard) {
  // An amplitude of 65536 is stored as ±2.0 in a float file, twice full scale, so reading the file
  // must clip it.
  write_sound_file(dir / "over.wav", {Signal().tone(1000, 1.0, 65536)}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  AudioFileBlocks audio(dir / "over.wav", AudioChannel::mono);
  std::vector<std::int16_t> block(CHUNK);
  ASSERT_TRUE(audio.next(block));
  // Both ends of the 16-bit range are reached, which is asymmetric: +32767 and −32768.
  EXPECT_EQ(*std::max_element(block.begin(), block.end()), 32767);
  EXPECT_EQ(*std::min_element(block.begin(), block.end()), -32768);
}

TEST_F(Scan, AFloatFileHoldingNanOrInfinityReadsAsSilenceAndClipping) {
  struct Case {
    float stored;
    std::int16_t heard;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finite values are scaled by 32768, so 0.5 becomes 16384 and −0.25 becomes −8192. Values past
  // ±1.0 and the infinities clip to the range's ends, and NaN of either sign reads as 0.
  const Case cases[] = {
      {nan, 0},       {-nan, 0},         {inf, 32767},    {-inf, -32768},
      {0.5f, 16384},  {-0.25f, -8192},   {1.5f, 32767},   {-1.5f, -32768},
  };
  // Every value over a whole block, so nothing depends on where in a vector
  // of samples the conversion finds it.
  std::vector<float> samples;
  for (const Case& c : cases) samples.insert(samples.end(), CHUNK, c.stored);
  test_support::write_float_file(dir / "odd.wav", samples, RATE);

  AudioFileBlocks audio(dir / "odd.wav", AudioChannel::mono);
  std::vector<std::int16_t> block(CHUNK);
  // The blocks come out in the order the cases were written, one whole block per case.
  for (const Case& c : cases) {
    ASSERT_TRUE(audio.next(block));
    EXPECT_EQ(block, std::vector<std::int16_t>(CHUNK, c.heard)) << c.stored;
  }
}

TEST_F(Scan, RearmsAMatchedToneSetAfterTheGivenAudioTime) {
  Signal twice = page_at(RATE);
  // The second page starts 6 s after the first page's trailing second of silence, at about 12.4 s.
  twice.silence(6).tone(600, 1.0).tone(800, 3.4).silence(1).noise(200);
  write_sound_file(dir / "twice.wav", {twice});
  request.rearm_seconds = 30;
  // The second page completes about 11.4 s after the first, inside the 30 s rearm time, so only
  // one detection is printed.
  EXPECT_EQ(run({dir / "twice.wav"}).out.size(), 1U);
  request.rearm_seconds = 5;
  const Result result = run({dir / "twice.wav"});
  ASSERT_EQ(result.out.size(), 2U);
  // Both detections come at the same point in their pages, so their distance is the pages'
  // spacing: 6 + 1 + 1.0 + 3.4 = 11.4 s.
  EXPECT_NEAR(seconds_of(result.out[1]) - seconds_of(result.out[0]), 6 + 1 + 1.0 + 3.4, 0.4);
}

TEST_F(Scan, EachFileStartsFreshWithItsNameOnItsLinesAndGetsASummaryOfItsOwn) {
  write_sound_file(dir / "page.wav", {page_at(RATE).noise(200)});
  std::filesystem::copy_file(dir / "page.wav", dir / "same page.wav");
  // Ends in the middle of tone A: only fresh history keeps it from completing
  // the next file's page early.
  write_sound_file(dir / "cut.wav", {Signal().silence(1).tone(600, 0.9)});
  const std::string alone = run({dir / "page.wav"}).out.at(0);
  const Result result = run({dir / "page.wav", dir / "cut.wav", dir / "same page.wav"});
  // With several files, each detection line is prefixed by its file's path and a tab. Otherwise it
  // is the same line a single-file scan prints, including the time counted from that file's own
  // start.
  EXPECT_EQ(result.out, (std::vector<std::string>{(dir / "page.wav").string() + "\t" + alone,
                                                  (dir / "same page.wav").string() + "\t" + alone}));
  // Each file gets its own summary line, in the order the files were given, and cut.wav's 1.9 s
  // holds no page.
  EXPECT_EQ(times_left_open(result.err), (std::vector<std::string>{
                                             summary(dir / "page.wav", "1 page in 6.4 s"),
                                             summary(dir / "cut.wav", "no pages in 1.9 s"),
                                             summary(dir / "same page.wav", "1 page in 6.4 s"),
                                         }));
}

TEST_F(Scan, AFileThatCannotBeReadIsReportedWithItsReasonAndTheOthersAreScanned) {
  write_sound_file(dir / "page.wav", {page_at(RATE).noise(200)});
  test_support::write_file(dir / "notes.wav", "not audio at all");
  std::filesystem::create_directory(dir / "folder.wav");
  // A 40 Hz file is written without complaint but cannot be resampled, so it fails only when
  // scanned.
  write_sound_file(dir / "slow.wav", {Signal(40).silence(60)});  // below what can be resampled
  const Result result = run({dir / "missing.wav", dir / "page.wav", dir / "notes.wav", dir / "folder.wav",
                             dir / "slow.wav", dir / "line\nbreak.wav"});
  // Any file that fails makes the status 2, yet the scan goes on: the one readable page is still
  // detected.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out.size(), 1U);
  const auto failure = [&](const std::string& name, const std::string& reason) {
    return "korvane scan: " + name + ": " + reason;
  };
  // The reasons quote the sound library's own error text after a fixed lead-in. Failure lines
  // carry no "(took …)", so times_left_open leaves them as they are.
  const std::string no_file = "cannot open as audio: No such file or directory";
  // One line for every file: its summary, or why it could not be scanned instead.
  EXPECT_EQ(times_left_open(result.err),
            (std::vector<std::string>{
                failure((dir / "missing.wav").string(), no_file),
                summary(dir / "page.wav", "1 page in 6.4 s"),
                failure((dir / "notes.wav").string(), "cannot open as audio: Format not recognised"),
                failure((dir / "folder.wav").string(), "cannot open as audio: Is a directory"),
                failure((dir / "slow.wav").string(), "cannot resample audio at 40 Hz"),
                failure("'" + (dir / "line").string() + "\\nbreak.wav'", no_file),
            }));
}

TEST_F(Scan, TheProgressLineEndsBeforeTheSummaryOrTheMessageOfAFailurePartWay) {
  // Over the ten minutes from which progress shows.
  write_sound_file(dir / "long.flac", {Signal().silence(700)}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string whole = test_support::read_file(dir / "long.flac");
  // Cut short and followed by junk, so reading fails a third of the way in.
  test_support::write_file(dir / "cut.flac", whole.substr(0, whole.size() / 3) + std::string(1000, 'x'));
  struct Case {
    const char* name;
    int status;
    bool to_the_end;
    std::string last_line;
  };
  const Case cases[] = {
      {"long.flac", 0, true, summary(dir / "long.flac", "no pages in 11 min 40.0 s")},
      {"cut.flac", 2, false,
       "korvane scan: " + (dir / "cut.flac").string() + ": cannot read audio: flac decoder lost sync"},
  };
  terminal = true;
  for (const Case& c : cases) {
    const Result result = run({dir / c.name});
    EXPECT_EQ(result.status, c.status) << c.name;
    // Two lines means the progress updates end with a newline before the summary or failure
    // message is written.
    ASSERT_EQ(result.err.size(), 2U) << c.name;
    // Each update starts with a carriage return and a percentage, so all of them share one line.
    EXPECT_TRUE(std::regex_match(result.err[0], std::regex("(\r" + (dir / c.name).string() + ": \\d+%)+")))
        << result.err[0];
    // Only a file read to its end reaches 100%; the cut file stops partway.
    EXPECT_EQ(result.err[0].ends_with(": 100%"), c.to_the_end) << result.err[0];
    EXPECT_EQ(times_left_open(result.err)[1], c.last_line);
  }
}

// The lines the running program logs when it loads `tones_file`.
std::vector<std::string> live_reload_log(const std::filesystem::path& tones_file) {
  test_support::TempDir logs;
  std::ostringstream console;
  // The logger writes to console and keeps its files in a scratch directory that is removed when
  // logs goes out of scope.
  Logger log{console, logs.path(), now_seconds()};
  ToneTables tables;
  reload_tones({tables, [] { return false; }, log, tones_file, 120, 0.01});
  // Only what reached the console is returned, so it can be compared line for line with what the
  // scan wrote.
  return lines_of(console.str());
}

TEST_F(Scan, AToneFileTheProgramRefusesIsRefusedWithTheProgramsMessages) {
  write_sound_file(dir / "page.wav", {page_at(RATE)});
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: a folder of that name
    std::vector<std::string> warnings;
    std::string mark;  // a part of the reason
  };
  const Case cases[] = {
      {"repeated section", TONES + "[Tone1]\ndescription = again\natone = 1\nbtone = 2\n",
       {"tones.cfg warning - [Tone1] found more than once in tones.cfg.  Please fix tones.cfg file"}, "Tone1"},
      {"lone % in an optional key", TONES + "[Tone2]\ndescription = x\natone = 1\nbtone = 2\nalert_command = echo %TEMP%\n",
       {}, "%TEMP%"},
      {"lone % in DEFAULT", "[DEFAULT]\nemail_body = 50% off\n" + TONES, {}, "50% off"},
      {"no Description", TONES + "[Tone2]\natone = 1\nbtone = 2\n", {}, "description"},
      {"longer than the history",
       TONES + "[Tone3]\ndescription = x\natone = 1\nbtone = 2\natonelength = 4\nbtonelength = 4\ngaplength = 0.2\n", {},
       "41 slots"},
      {"not the dialect", TONES + "a line without a separator\n", {}, "a line without a separator"},
      {"a folder", std::nullopt, {}, "cannot read tone file " + (dir / "tones.cfg").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    // remove_all is used because an earlier case may have left a folder under this name.
    std::filesystem::remove_all(dir / "tones.cfg");
    if (c.text) {
      test_support::write_file(dir / "tones.cfg", *c.text);
    } else {
      std::filesystem::create_directory(dir / "tones.cfg");
    }
    const Result result = run({dir / "page.wav"});
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_TRUE(result.out.empty()) << c.what;
    // A refused tone file gives no detections and status 2. Its error lines are the program's
    // warnings in order, then one line with the reason.
    ASSERT_EQ(result.err.size(), c.warnings.size() + 1) << c.what;
    const std::vector<std::string> live = live_reload_log(dir / "tones.cfg");
    for (std::size_t w = 0; w < c.warnings.size(); ++w) {
      EXPECT_EQ(result.err[w], c.warnings[w]) << c.what;
      EXPECT_TRUE(contains(live, c.warnings[w])) << c.what;
    }
    const std::string prefix = "korvane scan: " + (dir / "tones.cfg").string() + ": ";
    ASSERT_TRUE(result.err.back().starts_with(prefix)) << result.err.back();
    const std::string reason = result.err.back().substr(prefix.size());
    EXPECT_NE(reason.find(c.mark), std::string::npos) << c.what << ": " << reason;
    // Each warning and the reason must also appear in what the running program logs, so the scan
    // and the live reload report a bad tone file in the same words.
    EXPECT_TRUE(contains(live, reason)) << c.what << ": the program logs " << reason;
  }
  request.tones_file = dir / "none.cfg";
  const Result missing = run({dir / "page.wav"});
  // A missing tone file produces a single line and no warnings.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, std::vector<std::string>{"korvane scan: " + request.tones_file.string() +
                                                  ": cannot read tone file " + request.tones_file.string() +
                                                  ": No such file or directory"});
}

TEST_F(Scan, ConfigSettingsApplyAndTheCommandLineWins) {
  // The left channel is 7.4 s of silence and the right channel holds the page, so the chosen
  // channel decides whether anything is heard.
  write_sound_file(dir / "stereo.wav", {Signal().silence(7.4), page_at(RATE).noise(200)});
  request.config_file = dir / "config.cfg";
  struct Case {
    const char* config;
    std::optional<AudioChannel> channel;
    std::optional<double> threshold;
    std::optional<double> offset;
    std::size_t detections;
  };
  // Each optional field left empty falls back to the config's value, and a set field overrides it.
  // For example, threshold 20000 lies above the tone's 8000 amplitude, so nothing is heard until
  // the command line sets 1.0.
  const Case cases[] = {
      {"audio_channel = right\n", {}, {}, {}, 1},
      {"audio_channel = left\n", {}, {}, {}, 0},
      {"audio_channel = left\n", AudioChannel::right, {}, {}, 1},
      {"audio_channel = stereo\n", {}, {}, {}, 1},  // any other word is mono
      {"audio_channel = right\naudio_threshold = 20000\n", {}, {}, {}, 0},
      {"audio_channel = right\naudio_threshold = 20000\n", {}, 1.0, {}, 1},
      {"audio_channel = right\ntone_offset = 0.05\n", {}, {}, {}, 0},
      {"audio_channel = right\ntone_offset = 0.05\n", {}, {}, 0.0, 1},
      {"audio_channel = right\ntone_offset = 5%\n", {}, {}, {}, 1},  // unreadable: the scan's default
  };
  for (const Case& c : cases) {
    test_support::write_file(dir / "config.cfg", std::string("[Section1]\n") + c.config);
    request.channel = c.channel;
    request.audio_threshold = c.threshold;
    request.tone_offset = c.offset;
    const Result result = run({dir / "stereo.wav"});
    EXPECT_EQ(result.status, 0) << c.config;
    EXPECT_EQ(result.out.size(), c.detections) << c.config;
  }
  // A config whose only section is not [Section1], or that has no section at all, stops the scan
  // with status 2 and a single error line.
  for (const char* unusable : {"[Other]\naudio_channel = right\n", "no section line\n"}) {
    test_support::write_file(dir / "config.cfg", unusable);
    const Result result = run({dir / "stereo.wav"});
    EXPECT_EQ(result.status, 2) << unusable;
    EXPECT_EQ(result.err.size(), 1U) << unusable;
  }
}

Result run_command_line(const std::string& arguments) {
  CLI::App app;
  std::ostringstream out, err;
  // status starts at −1, so a command that never ran is told apart from any status it could
  // return.
  int status = -1;
  add_scan_command(app, status, out, err);
  // false tells CLI11 that the string holds no program name. Parse errors are not caught here, so
  // validation failures reach the test as exceptions.
  app.parse(arguments, false);
  return {status, lines_of(out.str()), lines_of(err.str())};
}

TEST_F(Scan, TheSubcommandParsesItsOptions) {
  const Signal left = Signal().silence(7.4);
  write_sound_file(dir / "stereo.wav", {left, page_at(RATE).noise(200)});
  const std::string tones = "scan --tones " + (dir / "tones.cfg").string() + " ";
  const std::string file = " " + (dir / "stereo.wav").string();
  struct Case {
    std::string options;
    std::size_t detections;
  };
  const Case cases[] = {
      {"--channel right", 1},
      {"", 1},
      {"--channel left", 0},
      {"--channel right --threshold 20000", 0},
      {"--channel right --tone-offset 0.05", 0},
      {"--channel right --rearm 0", 1},
  };
  const std::string heard = summary(dir / "stereo.wav", "1 page in 7.4 s");
  const std::string not_heard = summary(dir / "stereo.wav", "no pages in 7.4 s");
  for (const Case& c : cases) {
    const Result result = run_command_line(tones + c.options + file);
    EXPECT_EQ(result.status, 0) << c.options;
    EXPECT_EQ(result.out.size(), c.detections) << c.options;
    EXPECT_EQ(times_left_open(result.err), std::vector<std::string>{c.detections == 1 ? heard : not_heard})
        << c.options;
  }

  const Result verbose = run_command_line(tones + "--verbose" + file);
  EXPECT_EQ(verbose.out.size(), 1U);
  // 7.4 s at 11025 Hz is 81 585 samples, or 39.8 blocks of 2048, so 39 whole blocks each get a
  // verbose line, followed by the summary.
  ASSERT_EQ(verbose.err.size(), static_cast<std::size_t>(left.seconds() * RATE / CHUNK) + 1)
      << "one line per block, then the summary";
  EXPECT_EQ(times_left_open(verbose.err).back(), heard);
  for (std::size_t line = 0; line + 1 < verbose.err.size(); ++line) {
    // A verbose line holds the block's time, its peak level, and then either a number or the word
    // "silence" when the block is not analysed.
    EXPECT_TRUE(std::regex_match(verbose.err[line], std::regex(R"(\d+\.\d{3}\t\d+\t(\d+\.\d+|silence))")))
        << verbose.err[line];
  }

  EXPECT_THROW(run_command_line(tones + "--channel both" + file), CLI::ValidationError);
  EXPECT_THROW(run_command_line(tones + "--rearm -1" + file), CLI::ValidationError);
  // Without a sound file operand the subcommand reports the missing required argument.
  EXPECT_THROW(run_command_line(tones), CLI::RequiredError);
}

// Tone1's page at -20 dB SNR in white noise: past what the standard detector
// hears, within what the sensitive one does.
TEST_F(Scan, TheDetectorComesFromTheCommandLineOrTheConfig) {
  constexpr double AMPLITUDE = 800;
  // The tone's power is 800² / 2 and the noise variance is hiss², so hiss = 800 / √2 × 10 ≈ 5657
  // puts the page 20 dB below the noise.
  const double hiss = AMPLITUDE / std::sqrt(2.0) * std::pow(10.0, 20.0 / 20);
  write_sound_file(dir / "weak.wav",
                   {Signal().silence(1).tone(600, 1.0, AMPLITUDE).tone(800, 3.4, AMPLITUDE).silence(1).noise(hiss, 3)});
  const std::string command =
      "scan --tones " + (dir / "tones.cfg").string() + " --config " + (dir / "config.cfg").string() + " ";
  const std::string file = " " + (dir / "weak.wav").string();
  struct Case {
    const char* config;
    const char* options;
    std::size_t detections;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "--detector sensitive", 1},
      {"[Korvane]\ndetector = sensitive\n", "", 1},
      {"[Korvane]\ndetector = sensitive\n", "--detector standard", 0},
      {"[Korvane]\ndetector = keen\n", "", 0},  // any other word is the standard one
  };
  for (const Case& c : cases) {
    test_support::write_file(dir / "config.cfg", std::string("[Section1]\n") + c.config);
    const Result result = run_command_line(command + c.options + file);
    EXPECT_EQ(result.status, 0) << c.config << c.options;
    EXPECT_EQ(result.out.size(), c.detections) << c.config << c.options;
  }
  // On the command line, an unknown detector name is rejected instead.
  EXPECT_THROW(run_command_line(command + "--detector keen" + file), CLI::ValidationError);
}

TEST_F(Scan, TheThresholdIsRoundedAndRaisedToOneLikeTheSetting) {
  struct Case {
    const char* threshold;
    int level;  // every sample's peak
    bool analysed;
  };
  // The cases show that a block is analysed only when its peak exceeds the rounded threshold, and
  // a peak equal to it counts as silence. For example, 2.5 rounds to 2, so level 3 is analysed
  // while level 2 under 1.5 is not.
  const Case cases[] = {
      {"0", 1, false},    // raised to 1
      {"0.4", 1, false},  // rounds to 0, raised to 1
      {"1.5", 2, false},  // rounds to 2
      {"2.5", 3, true},   // halves go to even: 2
      {"3.5", 4, false},  // rounds to 4
  };
  for (const Case& c : cases) {
    const auto file = dir / ("level-" + std::to_string(c.level) + ".wav");
    write_sound_file(file, {Signal().tone(1000, 1.0, c.level)});
    Result result = run_command_line("scan --verbose --tones " + (dir / "tones.cfg").string() + " --threshold " +
                                     c.threshold + " " + file.string());
    ASSERT_GT(result.err.size(), 1U) << c.threshold;
    EXPECT_EQ(times_left_open(result.err).back(), summary(file, "no pages in 1.0 s"));
    // With the summary removed, only the per-block verbose lines are left to check.
    result.err.pop_back();
    for (const auto& line : result.err) {
      // A sine of amplitude `level` rounds to peaks of exactly ±level, so every block reports that
      // level between tabs.
      EXPECT_TRUE(line.find("\t" + std::to_string(c.level) + "\t") != std::string::npos) << line;
      EXPECT_EQ(!line.ends_with("\tsilence"), c.analysed) << "threshold " << c.threshold << ": " << line;
    }
  }
}

}  // namespace
}  // namespace korvane
