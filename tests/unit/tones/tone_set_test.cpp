/*
 * Tests how one settings section becomes a ToneSet and how a whole file becomes a list of them. It
 * covers defaults for absent keys, clamping numbers to their limits, which text values are kept,
 * how text_email_send maps to a time, and sanitising descriptions. It also covers how the section
 * name picks a long-tone or two-tone set with its required keys, and file order with DEFAULT
 * values in a full load. read_one parses text with a single section, so each case varies only the
 * section name or a few lines.
 */
#include "tones/tone_set.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors.hpp"
#include "core/settings_file.hpp"

namespace korvane {
namespace {

ToneSet read_one(const std::string& section, const std::string& keys) {
  return read_tone_set(SettingsFile::parse("[" + section + "]\n" + keys), section);
}

// TWO_TONE has exactly the keys a two-tone set requires (description, atone, btone) and LONG_TONE
// those of a long-tone set. Cases append one more line to them.
const std::string TWO_TONE = "description = Engine 5\natone = 600\nbtone = 800\n";
const std::string LONG_TONE = "description = Siren\nlongtone = 1500\n";

TEST(ToneSetReader, MissingOptionalKeysTakeTheirDefaults) {
  const ToneSet set = read_one("Tone1", TWO_TONE);
  EXPECT_EQ(set.name, "Tone1");
  EXPECT_FALSE(set.is_long);
  EXPECT_EQ(set.Description, "Engine 5");
  EXPECT_EQ(set.Atone, 600);
  EXPECT_EQ(set.Btone, 800);
  // Both tone lengths default to 0.6 seconds and the long tone to 6.
  EXPECT_EQ(set.Atonelength, 0.6);
  EXPECT_EQ(set.Btonelength, 0.6);
  EXPECT_EQ(set.gaplength, 0);
  EXPECT_EQ(set.exclude_from, "00:00");
  EXPECT_EQ(set.exclude_to, "00:00");
  EXPECT_EQ(set.ignore_after, -1);
  EXPECT_EQ(set.alert_command, "");
  EXPECT_EQ(set.playback_during_record, 0);
  EXPECT_EQ(set.record_delay, 0);
  EXPECT_EQ(set.email_subject, "[d] Page Received at [t]");
  EXPECT_EQ(set.record_seconds, 15);
  EXPECT_EQ(set.tone_tolerance, 0.02);
  EXPECT_EQ(set.release_time, 0);
  EXPECT_EQ(set.text_email_send, "before record");
  EXPECT_EQ(set.mp3_Emails, "");

  const ToneSet siren = read_one("Sirenlong", LONG_TONE);
  EXPECT_TRUE(siren.is_long);
  EXPECT_EQ(siren.Longtone, 1500);
  EXPECT_EQ(siren.Longtonelength, 6);
}

// The limits shown are 0.2 to 4 for tone lengths, 0.2 to 8 for the long tone, 0 to 120 for
// record_seconds, 0.01 to 0.1 for tone_tolerance and 0 to 15 for release_time. gaplength is not
// clamped at -1 or 2.5. Non-numeric text gives the default, "1e1" reads as 10, and
// playback_during_record takes only whole numbers, so "1.0" gives 0.
TEST(ToneSetReader, NumbersOutsideTheirLimitsTakeTheNearerLimitAndTextTakesTheDefault) {
  struct Case {
    std::string line;
    // A member pointer converts to this std::function; called with a set, it returns that field as
    // a double.
    std::function<double(const ToneSet&)> field;
    double expected;
  };
  const Case cases[] = {
      {"atonelength = 10", &ToneSet::Atonelength, 4},
      {"atonelength = 0.1", &ToneSet::Atonelength, 0.2},
      {"atonelength = abc", &ToneSet::Atonelength, 0.6},
      {"btonelength = 4.5", &ToneSet::Btonelength, 4},
      {"gaplength = 2.5", &ToneSet::gaplength, 2.5},
      {"gaplength = -1", &ToneSet::gaplength, -1},
      {"record_seconds = -5", &ToneSet::record_seconds, 0},
      {"record_seconds = 500", &ToneSet::record_seconds, 120},
      {"tone_tolerance = 0.5", &ToneSet::tone_tolerance, 0.1},
      {"tone_tolerance = 0.001", &ToneSet::tone_tolerance, 0.01},
      {"release_time = 30", &ToneSet::release_time, 15},
      {"release_time = -3", &ToneSet::release_time, 0},
      {"ignore_after = 300", &ToneSet::ignore_after, 300},
      {"record_delay = 1e1", &ToneSet::record_delay, 10},
      {"playback_during_record = 1", [](const ToneSet& s) { return double(s.playback_during_record); }, 1},
      {"playback_during_record = 1.0", [](const ToneSet& s) { return double(s.playback_during_record); }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.field(read_one("Tone1", TWO_TONE + c.line + "\n")), c.expected) << c.line;
  }
  const std::pair<std::string, double> long_cases[] = {
      {"longtonelength = 12", 8}, {"longtonelength = 0", 0.2}, {"longtonelength = 3", 3}};
  for (const auto& [line, expected] : long_cases) {
    EXPECT_EQ(read_one("Longtone1", LONG_TONE + line + "\n").Longtonelength, expected) << line;
  }
}

// An empty email_subject falls back to its default, while an empty text_email_send stays empty. A
// lone '%' is refused and gives the default, and "%%" stands for one '%'. An exclude_from of 22:00
// with no exclude_to, or a window with '%' in it, is reset to 00:00|00:00.
TEST(ToneSetReader, TextKeysKeepTheirValueExceptWhereEmptyMeansDefault) {
  struct Case {
    std::string lines;
    std::function<std::string(const ToneSet&)> field;
    std::string expected;
  };
  // This joins both ends of the exclude window, so one comparison covers the pair.
  auto from = [](const ToneSet& s) { return s.exclude_from + "|" + s.exclude_to; };
  const Case cases[] = {
      {"email_subject =\n", &ToneSet::email_subject, "[d] Page Received at [t]"},
      {"email_subject = [d] at [t]\n", &ToneSet::email_subject, "[d] at [t]"},
      {"text_email_send =\n", &ToneSet::text_email_send, ""},
      {"text_email_send = both\n", &ToneSet::text_email_send, "both"},
      {"exclude_from = 22:00\n", from, "00:00|00:00"},
      {"exclude_from =\nexclude_to = 06:00\n", from, "00:00|06:00"},
      {"exclude_from = 22:00\nexclude_to = 06:00\n", from, "22:00|06:00"},
      {"exclude_from = 22:00\nexclude_to = 5%\n", from, "00:00|00:00"},
      {"alert_command = run %TEMP%\\x.bat\n", &ToneSet::alert_command, ""},
      {"alert_command = run %%TEMP%%\\x.bat\n", &ToneSet::alert_command, "run %TEMP%\\x.bat"},
      {"mp3_emails = a@b.c, d@e.f\n", &ToneSet::mp3_Emails, "a@b.c, d@e.f"},
      {"Text_Emails = x@y.z\n", &ToneSet::text_Emails, "x@y.z"},
      {"ozl_tone_id = 17\nozl_subscriber_id = s9\n",
       [](const ToneSet& s) { return s.ozl_tone_id + "|" + s.ozl_subscriber_id; }, "17|s9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.field(read_one("Tone1", TWO_TONE + c.lines)), c.expected) << c.lines;
}

// The word is kept as written (the alert logs it); only the exact words
// name a time, and an absent key is before the recording.
TEST(ToneSetReader, TextEmailSendNamesItsTimeByTheExactWordOnly) {
  struct Case {
    std::string lines;
    TextEmailTime time;
  };
  // An empty value names no time, unlike an absent key.
  const Case cases[] = {
      {"", TextEmailTime::before_record},
      {"text_email_send = before record\n", TextEmailTime::before_record},
      {"text_email_send = after record\n", TextEmailTime::after_record},
      {"text_email_send = both\n", TextEmailTime::both},
      {"text_email_send =\n", TextEmailTime::neither},
      {"text_email_send = Both\n", TextEmailTime::neither},
      {"text_email_send = after\n", TextEmailTime::neither},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_one("Tone1", TWO_TONE + c.lines).text_email_time, c.time) << c.lines;
  }
  // The word stays in text_email_send as written even when it names no time.
  EXPECT_EQ(read_one("Tone1", TWO_TONE + "text_email_send = Both\n").text_email_send, "Both");
}

// Each of the 18 characters .!,;:$%^&*|()?/\<> becomes '_', and tab, CR and LF become a space.
// Other characters, é included, are kept. A value continued on an indented line is joined with one
// space.
TEST(ToneSetReader, DescriptionIsSanitisedForFileNamesAndOneLine) {
  EXPECT_EQ(read_one("Tone1", "description = Station 1: Fire/Rescue\natone = 1\nbtone = 2\n").Description,
            "Station 1_ Fire_Rescue");
  EXPECT_EQ(read_one("Tone1", "description = Station 1\n  North side\natone = 1\nbtone = 2\n").Description,
            "Station 1 North side");
  EXPECT_EQ(sanitise_description(".!,;:$%^&*|()?/\\<>"), std::string(18, '_'));
  EXPECT_EQ(sanitise_description("a\tb\rc\nd -_#'\"é"), "a b c d -_#'\"é");
}

// A section whose name contains "long" in any case (Sirenlong, BeLONGing) is a long-tone set
// needing description and longtone; any other needs description, atone and btone. Unlike
// atonelength, a non-numeric atone throws, and so does a lone '%' in the description.
TEST(ToneSetReader, TheSectionNameDecidesTheKindAndItsRequiredKeys) {
  struct Case {
    std::string section, keys;
    bool loads;
  };
  const Case cases[] = {
      {"Longtone2", TWO_TONE, false},
      {"Sirenlong", LONG_TONE, true},
      {"BeLONGing", LONG_TONE, true},
      {"Tone7", LONG_TONE, false},
      {"Tone1", "atone = 600\nbtone = 800\n", false},
      {"Tone1", "description = x\natone = 600\n", false},
      {"Tone1", "description = x\natone = abc\nbtone = 800\n", false},
      {"Tone1", "description = 100%\natone = 600\nbtone = 800\n", false},
      {"Tone1", "description = 100%%\natone = 600\nbtone = 800\n", true},
  };
  for (const Case& c : cases) {
    if (c.loads) {
      EXPECT_NO_THROW(read_one(c.section, c.keys)) << c.section << "\n" << c.keys;
    } else {
      EXPECT_THROW(read_one(c.section, c.keys), SettingsError) << c.section << "\n" << c.keys;
    }
  }
}

// DEFAULT values reach every set that does not give its own. Sets come in file order rather than
// name order, and a repeated description is listed twice.
TEST(ToneSetReader, ALoadKeepsFileOrderDefaultsAndRepeatedDescriptions) {
  const SettingsFile file = SettingsFile::parse(
      "[DEFAULT]\ntone_tolerance = 0.05\n"
      "[Tone2]\ndescription = Fire\natone = 600\nbtone = 800\nexclude_from = 22:00\n"
      "[Tone1]\ndescription = Fire\natone = 700\nbtone = 900\ntone_tolerance = 0.03\n"
      "exclude_from = 01:00\nexclude_to = 02:00\n");
  const ToneSetLoad load = read_tone_sets(file);
  ASSERT_EQ(load.tone_sets.size(), 2U);
  EXPECT_EQ(load.tone_sets[0].name, "Tone2");
  EXPECT_EQ(load.tone_sets[1].name, "Tone1");
  EXPECT_EQ(load.Descriptions, (std::vector<std::string>{"Fire", "Fire"}));
  EXPECT_EQ(load.tone_sets[0].tone_tolerance, 0.05);
  EXPECT_EQ(load.tone_sets[1].tone_tolerance, 0.03);
  EXPECT_EQ(load.tone_sets[1].exclude_from, "01:00") << "an earlier set's window does not leak";
  EXPECT_EQ(load.tone_sets[1].exclude_to, "02:00");

  // One invalid set, here Tone2 without a description, makes the whole load throw instead of
  // skipping that set.
  EXPECT_THROW(read_tone_sets(SettingsFile::parse("[Tone1]\n" + TWO_TONE + "[Tone2]\natone = 1\nbtone = 2\n")),
               SettingsError);
}

}  // namespace
}  // namespace korvane
