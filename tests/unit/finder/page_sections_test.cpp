/*
 * Tests that ToneSections turns heard pages into tone file sections. It checks both the text it
 * writes and what that text gives when loaded back through parse_tone_file and
 * build_tone_snapshot. Hand-built HeardTone values pin the naming, merging and length rules.
 * Synthetic recordings make a round trip: find tones, assemble pages, write sections, load them,
 * then scan the recording the way the live loop hears it and expect the same section names. The
 * helpers at the top let each case read as frequencies and times.
 */
#include "finder/page_sections.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detect/audio_file.hpp"
#include "detect/offline_scan.hpp"
#include "finder_signals.hpp"
#include "temp_dir.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {
namespace {

using test_support::noise_for_snr;
using test_support::tones_in;
using test_support::Waveform;

// A tone heard at hz from start to end seconds, with its two trailing flags false; the amplitude
// defaults to 8000 so most cases compare equally loud tones.
HeardTone heard(double hz, double start, double end, double amplitude = 8000) {
  return {start, end, hz, amplitude, false, false};
}
// A complete page: tone A then tone B, with the last field left empty.
HeardPage two_tone(HeardTone a, HeardTone b) { return {PageKind::two_tone, {a, b}, {}}; }
HeardPage long_tone(HeardTone tone) { return {PageKind::long_tone, {tone}, {}}; }

// The tone tables the running program would build from the text.
ToneSnapshot loaded(const std::string& text) {
  // The handler given to parse_tone_file ignores both of its arguments, so only the built tables
  // are checked.
  return build_tone_snapshot(parse_tone_file(text, {[](std::string_view, std::string_view) {}, {}}));
}

// Section names count per kind, so the long tone between the pages does not advance the Tone
// numbering.
TEST(ToneSections, WritesOneSectionPerDistinctPageInOrderOfFirstAppearance) {
  ToneSections sections;
  EXPECT_TRUE(sections.empty());
  // 853.24 Hz is printed to one decimal, as 853.2.
  EXPECT_EQ(sections.add(two_tone(heard(853.24, 2.3, 3.3), heard(1472.87, 3.3, 6.3)), "Page at 2.3 s in a.wav"), "Tone1");
  EXPECT_EQ(sections.add(long_tone(heard(1200, 9.4, 15.4)), "Page at 9.4 s in a.wav"), "Longtone1");
  // Tone B starts 0.5 s after tone A ends, so this section gets a gaplength, printed as 0.6
  // because a gap takes every block whose centre may fall into it.
  EXPECT_EQ(sections.add(two_tone(heard(600, 20, 20.6), heard(2000, 21.1, 21.9)), "Page at 20.0 s in a.wav"), "Tone2");
  // The first page again, its tones 1 % off: the same section.
  EXPECT_EQ(sections.add(two_tone(heard(861.8, 30, 31), heard(1458.2, 31, 34)), "Page at 30.0 s in b.wav"), "Tone1");
  // 1250 Hz is about 4 % from 1200 Hz, so it opens Longtone2; heard for 10 s, it is printed at the
  // 8 s limit.
  EXPECT_EQ(sections.add(long_tone(heard(1250, 40, 50)), "Page at 40.0 s in b.wav"), "Longtone2");
  // The repeat at 30 s adds no section, and Tone1 keeps the description of its first hearing.
  EXPECT_EQ(sections.text(),
            "[Tone1]\n"
            "description = Page at 2.3 s in a.wav\n"
            "atone = 853.2\n"
            "atonelength = 1.0\n"
            "btone = 1472.9\n"
            "btonelength = 3.0\n"
            "\n"
            "[Longtone1]\n"
            "description = Page at 9.4 s in a.wav\n"
            "longtone = 1200.0\n"
            "longtonelength = 6.0\n"
            "\n"
            "[Tone2]\n"
            "description = Page at 20.0 s in a.wav\n"
            "atone = 600.0\n"
            "atonelength = 0.6\n"
            "btone = 2000.0\n"
            "btonelength = 0.8\n"
            "gaplength = 0.6\n"
            "\n"
            "[Longtone2]\n"
            "description = Page at 40.0 s in b.wav\n"
            "longtone = 1250.0\n"
            "longtonelength = 8.0\n"
            "\n");
  // Loading the text back checks that the reader accepts it and keeps the sections in order.
  const ToneSnapshot tables = loaded(sections.text());
  ASSERT_EQ(tables.tone_sets().size(), 4U);
  const ToneSet& tone1 = tables.tone_sets()[0];
  EXPECT_EQ(tone1.name, "Tone1");
  EXPECT_FALSE(tone1.is_long);
  // The reader turns the dots of the description into underscores.
  EXPECT_EQ(tone1.Description, "Page at 2_3 s in a_wav");
  EXPECT_DOUBLE_EQ(tone1.Atone, 853.2);
  EXPECT_DOUBLE_EQ(tone1.Btonelength, 3.0);
  EXPECT_TRUE(tables.tone_sets()[1].is_long);
  EXPECT_DOUBLE_EQ(tables.tone_sets()[3].Longtonelength, 8.0);
  // Only Tone2 was written with a gaplength, and it loads as 0.6.
  EXPECT_DOUBLE_EQ(tables.tone_sets()[2].gaplength, 0.6);
}

TEST(ToneSections, TonesMoreThanTwoPercentApartAreAnotherPage) {
  ToneSections sections;
  EXPECT_EQ(sections.add(two_tone(heard(853.2, 0, 1), heard(1472.9, 1, 4)), "first"), "Tone1");
  EXPECT_EQ(sections.add(two_tone(heard(880.0, 10, 11), heard(1472.9, 11, 14)), "A 3 % higher"), "Tone2");
  EXPECT_EQ(sections.add(two_tone(heard(853.2, 20, 21), heard(1520.0, 21, 24)), "B 3 % higher"), "Tone3");
  EXPECT_EQ(sections.add(two_tone(heard(1472.9, 30, 31), heard(853.2, 31, 34)), "A and B swapped"), "Tone4");
  EXPECT_EQ(sections.add(long_tone(heard(853.2, 40, 46)), "a long tone of tone A"), "Longtone1");
}

// The first section's lengths as loaded, "a/gap/b" (gap "-" when the
// section has no gaplength key), or the long tone's.
std::string lengths_in(const std::string& text) {
  // at(0) throws when the text loads with no tone set, so such a case fails instead of reading
  // past the end.
  const ToneSet set = loaded(text).tone_sets().at(0);
  const auto number = [](double value) {
    char out[16];
    std::snprintf(out, sizeof out, "%.1f", value);
    return std::string(out);
  };
  if (set.is_long) return number(set.Longtonelength);
  // The key is searched for in the whole text, so "-" means no gaplength line anywhere in it.
  const bool gap = text.find("gaplength") != std::string::npos;
  return number(set.Atonelength) + "/" + (gap ? number(set.gaplength) : "-") + "/" + number(set.Btonelength);
}

// The lengths one page gets when written alone into a fresh ToneSections.
std::string lengths_of(const HeardPage& page) {
  ToneSections sections;
  sections.add(page, "p");
  return lengths_in(sections.text());
}

// Lengths are rounded to 0.1 s but pulled down where the rounded length would need more blocks
// than the tone surely fills. For example, 1.07 s would print 1.1 s and need 6 slots, so it prints
// 1.0 s. Tones are capped at 4 s and long tones at 8 s, and a 30 ms gap prints no gaplength.
TEST(ToneSections, PrintsLengthsTheLiveBlocksAreSureToFill) {
  struct Case {
    const char* name;
    HeardPage page;
    const char* expected;
  };
  const Case cases[] = {
      {"1.03 s rounds down to 1.0 s", two_tone(heard(853.2, 0, 1.03), heard(1472.9, 1.03, 4.03)), "1.0/-/3.0"},
      {"1.07 s would round to 1.1 s, 6 slots that 1.07 s does not fill",
       two_tone(heard(853.2, 0, 1.07), heard(1472.9, 1.07, 4.1)), "1.0/-/3.0"},
      {"0.98 s rounds up to 1.0 s, 5 slots that it fills", two_tone(heard(853.2, 0, 0.98), heard(1472.9, 0.98, 3.98)),
       "1.0/-/3.0"},
      {"1.5 s would need 8 blocks and fills 8.07 less the edge error and the boundary",
       two_tone(heard(853.2, 0, 1.5), heard(1472.9, 1.5, 3.0)), "1.4/-/1.4"},
      {"1.13 s fills 6 blocks next to an equal tone B", two_tone(heard(853.2, 0, 1.13), heard(1472.9, 1.13, 4.13)),
       "1.1/-/3.0"},
      {"but only 5 when tone B is 12 dB louder and takes the boundary block",
       two_tone(heard(853.2, 0, 1.13, 2000), heard(1472.9, 1.13, 4.13)), "1.0/-/3.0"},
      {"a short tone keeps the shortest length", two_tone(heard(853.2, 0, 0.2), heard(1472.9, 0.2, 0.42)), "0.2/-/0.2"},
      {"tones over 4 s get 4 s", two_tone(heard(853.2, 0, 5), heard(1472.9, 5, 10)), "4.0/-/4.0"},
      {"a gap takes every block whose centre may fall into it",
       two_tone(heard(853.2, 0, 1), heard(1472.9, 1.5, 4.5)), "1.0/0.6/3.0"},
      {"a short gap still takes one slot", two_tone(heard(853.2, 0, 1), heard(1472.9, 1.12, 4.12)), "1.0/0.2/3.0"},
      {"a gap under 50 ms is not heard", two_tone(heard(853.2, 0, 1), heard(1472.9, 1.03, 4.03)), "1.0/-/3.0"},
      {"a long gap and long tones stay within the 40-slot history",
       two_tone(heard(853.2, 0, 4.2), heard(1472.9, 5.2, 9.4)), "3.4/1.1/3.4"},
      {"a long tone", long_tone(heard(1200, 0, 6.1)), "6.1"},
      {"a long tone over 8 s gets 8 s", long_tone(heard(1200, 0, 10)), "8.0"},
  };
  // All cases share one assertion, so the case name goes into the failure message.
  for (const Case& c : cases) EXPECT_EQ(lengths_of(c.page), c.expected) << c.name;
}

// The second hearing has a 1.03 s tone A and a 0.27 s gap, against 1.2 s and no gap the first
// time. To fit both, tone A drops to 1.0, the gap appears as 0.4 and tone B stays 3.0, while the
// frequency stays as first printed.
TEST(ToneSections, ThePageHeardAgainGetsLengthsThatFitEveryTimeItWasHeard) {
  ToneSections sections;
  sections.add(two_tone(heard(853.2, 0, 1.2), heard(1472.9, 1.2, 4.2)), "first");
  sections.add(two_tone(heard(853.2, 10, 11.03), heard(1472.9, 11.3, 14.3)), "again, shorter and with a gap");
  const ToneSet set = loaded(sections.text()).tone_sets().at(0);
  EXPECT_DOUBLE_EQ(set.Atonelength, 1.0);
  EXPECT_DOUBLE_EQ(set.gaplength, 0.4);
  EXPECT_DOUBLE_EQ(set.Btonelength, 3.0);
  EXPECT_DOUBLE_EQ(set.Atone, 853.2);
}

// The expected text shows what the reader keeps: brackets, "=", "#" and non-ASCII letters stay.
// "%", ";", ".", "(" and ")" become "_", and line breaks and tabs become spaces.
TEST(ToneSections, DescriptionsFromAnyFileNameLoad) {
  struct Case {
    std::string description;
    std::string loaded;  // as the tone set reader sanitises it
  };
  const Case cases[] = {
      {"Page at 1.0 s in 100% [a];b=c.wav", "Page at 1_0 s in 100_ [a]_b=c_wav"},
      {"Page at 1.0 s in %(name)s %% x.wav", "Page at 1_0 s in __name_s __ x_wav"},
      {"Page at 1.0 s in line\nbreak\r\t#x.wav", "Page at 1_0 s in line break  #x_wav"},
      {"Page at 1.0 s in Zürich–Nord 東京.flac", "Page at 1_0 s in Zürich–Nord 東京_flac"},
  };
  for (const Case& c : cases) {
    ToneSections sections;
    sections.add(long_tone(heard(1200, 0, 3)), c.description);
    // An optional, so the assignment can sit inside ASSERT_NO_THROW and its result be read
    // afterwards.
    std::optional<ToneSnapshot> tables;
    ASSERT_NO_THROW(tables = loaded(sections.text())) << c.description;
    EXPECT_EQ(tables->tone_sets().at(0).Description, c.loaded);
  }
}

// The sections found in one recording, loaded, find the same pages when
// the recording is scanned as the live loop hears it, whatever the
// alignment of its blocks: the pages are shifted by eighths of a block.
// `lengths` are the first section's.
struct RoundTrip {
  const char* name;
  // Appends the page's tones and silences to a waveform that already holds its lead-in.
  std::function<void(Waveform&)> page;
  const char* lengths;  // as printed from the clean recording
};

// Cases cover tone lengths on either side of a rounding step, pages back to back, unequal
// loudness, gaps, and long tones under and over the 8 s limit.
const RoundTrip ROUND_TRIPS[] = {
    {"1.03 s and 3.07 s", [](Waveform& w) { w.tone(853.2, 1.03).tone(1472.9, 3.07); }, "1.0/-/3.1"},
    {"1.07 s and 2.96 s", [](Waveform& w) { w.tone(600, 1.07).tone(1092.4, 2.96); }, "1.0/-/3.0"},
    {"two pages back to back: tone B and the next tone A each hemmed in by tones",
     [](Waveform& w) { w.tone(600, 1.0).tone(1092.4, 1.07).tone(349, 1.07).tone(2205, 3.0); }, "1.0/-/1.0"},
    {"1.5 s and 1.5 s", [](Waveform& w) { w.tone(2205, 1.5).tone(349.1, 1.5); }, "1.4/-/1.4"},
    {"tone B 6 dB louder", [](Waveform& w) { w.tone(716.1, 1.0, 4000).tone(1380, 3.0, 8000); }, "1.0/-/3.0"},
    {"tone A 6 dB louder", [](Waveform& w) { w.tone(716.1, 1.0, 8000).tone(1380, 3.0, 4000); }, "1.0/-/3.0"},
    {"a gap of 0.5 s", [](Waveform& w) { w.tone(853.2, 1.0).silence(0.5).tone(1472.9, 3.0); }, "1.0/0.6/3.0"},
    {"short tones and a short gap", [](Waveform& w) { w.tone(453.1, 0.41).silence(0.12).tone(2600, 0.8); },
     "0.4/0.2/0.8"},
    {"a long tone of 6.1 s", [](Waveform& w) { w.tone(1200, 6.1); }, "6.1"},
    {"a long tone of 10 s", [](Waveform& w) { w.tone(2800, 10); }, "8.0"},
};

// The sections for one recording, as `korvane tones` would print them.
std::string sections_for(const Waveform& recording) {
  ToneSections sections;
  for (const HeardPage& page : assemble_pages(tones_in(recording))) {
    // Incomplete pages are skipped, so only complete pages become sections.
    if (page.kind != PageKind::incomplete) sections.add(page, "found");
  }
  return sections.text();
}

std::vector<std::string> scanned(const std::filesystem::path& file, const ToneSnapshot& tables) {
  AudioFileBlocks audio(file, AudioChannel::mono);
  std::vector<std::string> names;
  // Names are collected in the order the scan reports them, so the comparison also checks order
  // and count.
  scan_audio(audio, tables, ScanSettings{}, {[&](const ScanDetection& found) { names.push_back(found.name); }, {}});
  return names;
}

TEST(ToneSections, TheSectionsOfARecordingMatchItsPagesAtEveryBlockAlignment) {
  // The length of one block in seconds; an eighth of it is the step by which the lead-in grows.
  constexpr double BLOCK_SECONDS = static_cast<double>(CHUNK) / RATE;
  test_support::TempDir dir;
  for (const RoundTrip& trip : ROUND_TRIPS) {
    for (const bool noisy : {false, true}) {
      const auto recording = [&](double lead_in) {
        Waveform waveform;
        waveform.silence(lead_in);
        trip.page(waveform);
        waveform.silence(1.5);
        // Noise set for 6 dB SNR against the tones' 8000 amplitude, with the same seed each time
        // the recording is built.
        if (noisy) waveform.noise(noise_for_snr(8000, 6), 3);
        return waveform;
      };
      // Sections are found once, from the 1.0 s lead-in, and must then hold at every shift.
      const std::string text = sections_for(recording(1.0));
      const ToneSnapshot tables = loaded(text);
      std::vector<std::string> names;
      for (const ToneSet& set : tables.tone_sets()) names.push_back(set.name);
      ASSERT_FALSE(names.empty()) << trip.name;
      if (!noisy) {
        // Lengths are compared only for the clean recording, against the values printed from it.
        EXPECT_EQ(lengths_in(text), trip.lengths) << trip.name;
      }
      for (int eighth = 0; eighth < 8; ++eighth) {
        const std::filesystem::path file = dir / "page.wav";
        // Each shift overwrites the same file before it is scanned.
        recording(1.0 + eighth * BLOCK_SECONDS / 8).write(file);
        EXPECT_EQ(scanned(file, tables), names)
            << trip.name << (noisy ? " at 6 dB" : " clean") << ", shifted by " << eighth << "/8 block\n" << text;
      }
    }
  }
}

}  // namespace
}  // namespace korvane
