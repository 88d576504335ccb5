/*
 * Tests the tones subcommand end to end. It reads audio files and lists each page found with its
 * start, kind, frequencies and lengths, then prints one tone file section per distinct page. run
 * registers the command on a fresh CLI11 app with string streams for standard output and error,
 * parses the arguments, and returns the status the command set with both streams' text. Summaries
 * on standard error carry a measured time, which time_left_open masks before comparing.
 */
#include "finder/tones_command.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "detect/signals.hpp"
#include "finder_signals.hpp"
#include "temp_dir.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {
namespace {

using test_support::Waveform;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Standard error with the time each summary took, a measurement, shown as
// "…" once it has the right form; a wrong form stays and fails the comparison.
std::string time_left_open(const std::string& err) {
  // Built once. It matches a time with exactly two decimals, such as " (took 1.23 s)\n", so any
  // other form is left unmasked.
  static const std::regex took(R"( \(took \d+\.\d\d s\)\n)");
  return std::regex_replace(err, took, " (took … s)\n");
}

class TonesCommand : public ::testing::Test {
 protected:
  Result run(std::vector<std::string> arguments) {
    CLI::App app;
    std::ostringstream out, err;
    // Stays -1 if the command never sets a status, and no expected value matches that.
    int status = -1;
    add_tones_command(app, status, out, err);
    arguments.insert(arguments.begin(), "tones");
    // CLI11's parse of a vector takes the arguments last first, so "tones", put at the front, ends
    // up read first.
    std::reverse(arguments.begin(), arguments.end());
    app.parse(arguments);
    return {status, out.str(), err.str()};
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A summary line as time_left_open shows it; `found` is "2 pages in 8.9 s" or the like.
  std::string summary(const std::string& name, const std::string& found) const {
    // A summary line in the form it has after masking.
    return "korvane tones: " + name + ": " + found + " of audio (took … s)\n";
  }
  test_support::TempDir dir;
};

// In order: a two-tone page, a long tone, a page with a 0.5 s gap, the first page again, a lone
// tone A, and a page cut by the end. Starts add up from what precedes them, e.g. 2.3 + 1 + 3 + 3 =
// 9.3 s for the long tone, and the whole recording is 36.9 s.
TEST_F(TonesCommand, ListsEveryPageThenOneSectionPerDistinctPage) {
  Waveform recording;
  recording.silence(2.3).tone(853.2, 1.0).tone(1472.9, 3.0).silence(3)
      .tone(1200, 6.2).silence(3)
      .tone(600, 0.6).silence(0.5).tone(2000, 0.8).silence(3)
      .tone(853.2, 1.0).tone(1472.9, 3.0).silence(3)
      .tone(349, 1.0).silence(3)
      .tone(716.1, 1.0).tone(1092.4, 1.5);  // the frames of the last 46 ms or less are not read
  recording.write(dir / "page.wav");
  const std::string file = path("page.wav");
  const Result result = run({file});
  EXPECT_EQ(result.status, 0);
  // Incomplete pages are counted and listed but get no section and no arrow.
  EXPECT_EQ(time_left_open(result.err), summary(file, "6 pages (2 incomplete) in 36.9 s"));
  EXPECT_EQ(result.out,
            file + "  2.3 s  two-tone  A 853.2 Hz 1.00 s  gap 0.00 s  B 1472.9 Hz 3.00 s  -> Tone1\n" +
            file + "  9.3 s  long-tone  1200.0 Hz 6.20 s  -> Longtone1\n" +
            file + "  18.5 s  two-tone  A 600.0 Hz 0.60 s  gap 0.50 s  B 2000.0 Hz 0.80 s  -> Tone2\n" +
            file + "  23.4 s  two-tone  A 853.2 Hz 1.00 s  gap 0.00 s  B 1472.9 Hz 3.00 s  -> Tone1\n" +
            file + "  30.4 s  incomplete  A 349.0 Hz 1.00 s  (no tone B)\n" +
            file + "  34.4 s  incomplete  A 716.1 Hz 1.00 s  gap 0.00 s  B 1092.4 Hz 1.47 s"
                   "  (cut by the end of the recording)\n"
            "\n"
            "[Tone1]\n"
            "description = Page at 2.3 s in page.wav\n"
            "atone = 853.2\n"
            "atonelength = 1.0\n"
            "btone = 1472.9\n"
            "btonelength = 3.0\n"
            "\n"
            "[Longtone1]\n"
            "description = Page at 9.3 s in page.wav\n"
            "longtone = 1200.0\n"
            "longtonelength = 6.2\n"
            "\n"
            "[Tone2]\n"
            "description = Page at 18.5 s in page.wav\n"
            "atone = 600.0\n"
            "atonelength = 0.6\n"
            "btone = 2000.0\n"
            "btonelength = 0.8\n"
            "gaplength = 0.6\n"
            "\n");
}

// Status 2 reports that some files could not be used, while the others are still read.
TEST_F(TonesCommand, GoesOnAfterAFileThatCannotBeUsedAndNumbersSectionsAcrossFiles) {
  Waveform first;
  first.silence(1).tone(853.2, 1.0).tone(1472.9, 3.0).silence(1);
  first.write(dir / "first.wav");
  Waveform second;
  second.silence(1).tone(600, 1.0).tone(2000, 3.0).silence(1).tone(853.2, 1.0).tone(1472.9, 3.0).silence(1);
  second.write(dir / "second.wav");
  test_support::write_file(dir / "notes.txt", "not audio");
  const Result result =
      run({path("first.wav"), path("missing.wav"), path("notes.txt"), path("second.wav")});
  EXPECT_EQ(result.status, 2);
  // One line for every file: its summary, or why it could not be read instead.
  EXPECT_EQ(time_left_open(result.err),
            summary(path("first.wav"), "1 page in 6.0 s") +
            "korvane tones: " + path("missing.wav") + ": cannot open as audio: No such file or directory\n"
            "korvane tones: " + path("notes.txt") + ": cannot open as audio: Format not recognised\n" +
            summary(path("second.wav"), "2 pages in 11.0 s"));
  std::istringstream lines(result.out);
  std::vector<std::string> arrows;
  // Page lines run up to the blank line before the sections, and each ends with the arrow to its
  // section.
  for (std::string line; std::getline(lines, line) && !line.empty();) arrows.push_back(line.substr(line.find("->")));
  // The second file's 600/2000 page becomes Tone2, and its 853.2/1472.9 page reuses Tone1 from the
  // first file, so numbering and merging carry across files.
  EXPECT_EQ(arrows, (std::vector<std::string>{"-> Tone1", "-> Tone2", "-> Tone1"}));
  // The sections start after the first blank line.
  const std::string sections = result.out.substr(result.out.find("\n\n") + 2);
  const ToneSnapshot tables = build_tone_snapshot(parse_tone_file(sections, {}));
  ASSERT_EQ(tables.tone_sets().size(), 2U);
  EXPECT_EQ(tables.tone_sets()[0].Description, "Page at 1_0 s in first_wav");
  EXPECT_EQ(tables.tone_sets()[1].Description, "Page at 1_0 s in second_wav");
  EXPECT_DOUBLE_EQ(tables.tone_sets()[1].Atone, 600.0);
}

TEST_F(TonesCommand, AReadErrorPartWayKeepsThePagesFoundBeforeIt) {
  Waveform recording;
  recording.silence(2).tone(853.2, 1.0).tone(1472.9, 3.0).silence(2).tone(600, 1.0).tone(2000, 3.0).silence(8);
  recording.write(dir / "damaged.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string bytes = test_support::read_file(dir / "damaged.flac");
  // Garbage from 60 % of the file on, well after the first page.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10), bytes.end(), '\xff');
  test_support::write_file(dir / "damaged.flac", bytes);
  const Result result = run({path("damaged.flac")});
  // A read error part way also gives status 2.
  EXPECT_EQ(result.status, 2);
  // The error stands in for the summary, which would count a part of the file only.
  EXPECT_EQ(result.err, "korvane tones: " + path("damaged.flac") + ": cannot read audio: flac decoder lost sync\n");
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            path("damaged.flac") + "  2.0 s  two-tone  A 853.2 Hz 1.00 s  gap 0.00 s  B 1472.9 Hz 3.00 s  -> Tone1");
  // The page found before the error still gets its section.
  EXPECT_NE(result.out.find("\n[Tone1]\n"), std::string::npos) << result.out;
}

// 2 s of silence, 3 s of voice and 1 s of silence; the noise lies over them without lengthening
// the file, hence 6.0 s.
TEST_F(TonesCommand, ARecordingWithoutPagesListsNothingAndItsSummarySaysSo) {
  Waveform quiet;
  quiet.silence(2).voice(3).silence(1).noise(500, 9);
  quiet.write(dir / "quiet.wav");
  const Result result = run({path("quiet.wav")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(time_left_open(result.err), summary(path("quiet.wav"), "no pages in 6.0 s"));
}

TEST_F(TonesCommand, ListensToTheChannelAskedFor) {
  using test_support::Signal;
  // One Signal per channel, the left first: the left is 5 s of silence, and the right holds a 3 s
  // tone starting at 1 s.
  test_support::write_sound_file(dir / "stereo.wav",
                            {Signal(44100).silence(5), Signal(44100).silence(1).tone(1200, 3, 8000).silence(1)});
  const Result left = run({"--channel", "left", path("stereo.wav")});
  EXPECT_EQ(left.out, "");
  EXPECT_EQ(time_left_open(left.err), summary(path("stereo.wav"), "no pages in 5.0 s"));
  const Result right = run({"--channel", "right", path("stereo.wav")});
  EXPECT_NE(right.out.find("  1.0 s  long-tone  1200.0 Hz 3.00 s  -> Longtone1\n"), std::string::npos) << right.out;
  EXPECT_EQ(time_left_open(right.err), summary(path("stereo.wav"), "1 page in 5.0 s"));
}

TEST_F(TonesCommand, AFileNameWithALineBreakStaysOnItsLine) {
  Waveform recording;
  recording.silence(1).tone(1200, 3).silence(1);
  recording.write(dir / "two\nlines.wav");
  const Result result = run({path("two\nlines.wav")});
  EXPECT_EQ(result.status, 0);
  // The listing quotes the path and writes the line break as \n, so the page stays on one line;
  // the description turns the break into a space.
  EXPECT_EQ(result.out.substr(0, result.out.find("\n\n")),
            "'" + path("two") + "\\nlines.wav'  1.0 s  long-tone  1200.0 Hz 3.00 s  -> Longtone1");
  EXPECT_NE(result.out.find("description = Page at 1.0 s in two lines.wav\n"), std::string::npos) << result.out;
  EXPECT_EQ(time_left_open(result.err), summary("'" + path("two") + "\\nlines.wav'", "1 page in 5.0 s"));
}

}  // namespace
}  // namespace korvane
